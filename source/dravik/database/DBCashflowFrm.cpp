/*
 * Puts up the cash-flow window: option tabs on the left, the filled worksheet and the list of
 * properties on the right. The group field and the filter panel shape one query, and a run walks
 * that query row by row through the nested Revisions class, which hands rows and stored valuations
 * to RunDatabaseCashflow. The run shares the UI thread, so its stop hook pumps events, and
 * m_running, m_cancel and m_closeAfterRun carry what the user asks meanwhile back to the run.
 * Database work started by the user goes through Act, while saving, printing and copying use the
 * finished m_sheet alone.
 */
#include "DBCashflowFrm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

#include "CalcProblem.h"
#include "DBAnalysisQueries.h"
#include "DBFields.h"
#include "DBGuards.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBRunReads.h"
#include "DBValuationDat.h"
#include "DataAware.h"
#include "FieldEdits.h"
#include "Kelvo.h"
#include "PrintActions.h"
#include "Prompter.h"
#include "QueryBuilderPanel.h"
#include "WorkbookFrm.h"
#include "WorkbookModel.h"

namespace {

// The order must match TCashflowSettings::Figure: Settings casts the list's index straight to that
// enum, and the blank last item becomes None.
const char* const kFigures[] = {"Gross", "Net", "Rounded Net", ""};
// These follow "(none)" in the quarter-day list, so the list's index is the month number itself:
// Jan is 1, Dec is 12, and 0 means no quarter days.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The values of a lookup list, read from its list query.
class ListLookups final : public kquery::ILookupValues {
 public:
  explicit ListLookups(TLookupData& lookups) : m_lookups(lookups) {}
  // A list without a query gives an empty result. A query opened here is left open, so a later
  // call only walks it again from its first row.
  QStringList Values(const QString& list) override {
    QStringList out;
    TzrQuery* q = m_lookups.ListQuery(list);
    if (!q) return out;
    if (!q->Active()) q->Open();
    for (q->First(); !q->Eof(); q->Next()) out << db::FromEngine(q->FieldByName("Value").AsString());
    return out;
  }

 private:
  TLookupData& m_lookups;
};

// Settings takes the value of such a box as a percentage, not as a fraction: seven and a half per
// cent is 7.5.
TNumberEdit* RateEdit(const char* name, QWidget* parent) {
  auto* e = new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"), parent);
  e->setObjectName(QLatin1String(name));
  return e;
}

TNumberEdit* AmountEdit(const char* name, QWidget* parent) {
  auto* e = new TNumberEdit(QStringLiteral(",0"), QStringLiteral(",0"), parent);
  e->setObjectName(QLatin1String(name));
  return e;
}

// The range is set before the value because QSpinBox clamps a value to the range in force at that
// moment.
QSpinBox* IntBox(const char* name, int low, int high, int value, QWidget* parent) {
  auto* b = new QSpinBox(parent);
  b->setObjectName(QLatin1String(name));
  b->setRange(low, high);
  b->setValue(value);
  return b;
}

QComboBox* FigureList(const char* name, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QLatin1String(name));
  for (const char* f : kFigures) c->addItem(QLatin1String(f));
  return c;
}

QRadioButton* Radio(const char* name, const char* caption, QWidget* parent) {
  auto* b = new QRadioButton(QLatin1String(caption), parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

// A label, the editor and a unit after it, on one row.
QWidget* WithUnit(QWidget* editor, const char* unit, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(editor);
  h->addWidget(new QLabel(QLatin1String(unit), w));
  h->addStretch();
  return w;
}

}  // namespace

// The revision query's rows for a run, with their stored valuations. Each
// load reads the revision as the query listed it (dbrun): one deleted or
// changed since is named so, not loaded. A failure of the database (a lost
// connection) ends the rows, told in the program's words (Failure).
class TDBCashflowForm::Revisions final : public ICashflowRevisions {
 public:
  // Query and data are held by reference, so both must outlive this object.
  Revisions(TzrQuery& query, TMainData& data, QString groupField)
      : m_query(query), m_data(data), m_groupField(std::move(groupField)), m_scratch(data) {}

  // Counted once and then kept, so the progress range, the test for an empty run and the end of
  // the rows in Next all rest on the same number. A closed query counts as 0.
  int Count() override {
    if (m_count < 0) m_count = m_query.Active() ? static_cast<int>(m_query.GetRecordCount()) : 0;
    return m_count;
  }

  // Leaves the query standing on the row it hands out, which Load depends on. After a database
  // failure m_failure is set, and further calls return false without touching the query.
  bool Next(TCashflowRevision* row) override {
    // The rows counted at the start, and no read beyond the last.
    if (!m_query.Active() || !m_failure.isEmpty() || m_taken == Count()) return false;
    try {
      // m_taken tells the first call from the later ones. With three rows, call 1 uses First,
      // calls 2 and 3 use Next, and call 4 is turned away above because m_taken already equals the
      // count.
      if (m_taken > 0) m_query.Next();
      else m_query.First();
      if (m_query.Eof()) return false;
      ++m_taken;
      // The name pointer doubles as the mark that the fields have been looked up. The group
      // pointer stays null for "(All)", and the row then gets an empty group value.
      if (!m_fields.name) {  // the open query's fields stay while it is open
        m_fields.name = &m_query.FieldByName("Name");
        m_fields.number = &m_query.FieldByName("Number");
        if (m_groupField != QLatin1String("(All)"))
          m_fields.group = &m_query.FieldByName(m_groupField.toLatin1().constData());
        m_fields.gross = &m_query.FieldByName("Gross");
        m_fields.net = &m_query.FieldByName("Net");
        m_fields.roundedNet = &m_query.FieldByName("RoundedNet");
      }
    } catch (const EzrDatabaseError& e) {
      m_failure = m_data.EndText(e);
      return false;
    }
    auto text = [](const TField* f) { return db::FromEngine(f->AsString()); };
    row->name = text(m_fields.name);
    row->number = text(m_fields.number);
    row->groupValue = m_fields.group ? text(m_fields.group) : QString();
    row->gross = m_fields.gross->AsFloat();
    row->net = m_fields.net->AsFloat();
    row->roundedNet = m_fields.roundedNet->AsFloat();
    return true;
  }

  // The row argument is unused: the reader works from m_query, which still stands on the row Next
  // gave. A database error becomes Failed with its text kept for Failure; other exceptions pass
  // through to the run.
  TRevisionLoad Load(const TCashflowRevision&, TKelvo& kelvo) override {
    try {
      if (!m_reader) m_reader = std::make_unique<dbrun::TRevisionReader>(m_data);
      // Starts false, so a null file field or a stored file that does not load ends as NotLoaded.
      // The flag counts only when the reader answers Current; Deleted and Changed return before it
      // is looked at.
      bool loaded = false;
      switch (m_reader->Read(m_query, [&](TField* file) { loaded = file && m_scratch.Load(*file, kelvo); })) {
        case dbrun::TAtLoad::Deleted: return TRevisionLoad::Deleted;
        case dbrun::TAtLoad::Changed: return TRevisionLoad::Changed;
        case dbrun::TAtLoad::Current: break;
      }
      return loaded ? TRevisionLoad::Loaded : TRevisionLoad::NotLoaded;
    } catch (const EzrDatabaseError& e) {
      m_failure = m_data.EndText(e);
      return TRevisionLoad::Failed;
    }
  }

  QString Failure() const override { return m_failure; }

 private:
  TzrQuery& m_query;
  TMainData& m_data;
  const QString m_groupField;
  TStoredFileScratch m_scratch;  // one private file for the run's stored files
  std::unique_ptr<dbrun::TRevisionReader> m_reader;  // made by the first load
  int m_count = -1;  // the query's rows at the start (-1: not counted yet)
  int m_taken = 0;   // rows handed out
  QString m_failure;  // the database's answer that ended the rows, in the program's words
  // Pointers into the open query, not owned. They tie this object to one opening of it, which is
  // why Calculate makes a new Revisions after it has rebuilt the query.
  struct {
    TField *name = nullptr, *number = nullptr, *group = nullptr, *gross = nullptr, *net = nullptr,
           *roundedNet = nullptr;
  } m_fields;
};

// The order of the steps matters: the tabs use objects made before them, and the signals that
// reach the database are connected only after the first query is open.
TDBCashflowForm::TDBCashflowForm(TMainData& data, QWidget* owner)
    : QDialog(owner), m_data(data), m_printer(std::make_unique<QPrinter>()) {
  THourglass hourglass;
  setObjectName(QStringLiteral("DBCashflowForm"));
  setWindowTitle(QStringLiteral("Cashflow"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);

  // A4 landscape, margins of 12.7 mm. Qt pages have no separate header and
  // footer distance; nothing is printed in them.
  SetA4Landscape(*m_printer, QMarginsF(12.7, 12.7, 12.7, 12.7));
  m_printer->setDocName(QStringLiteral("Cashflow"));

  db::Bind(m_query, m_data.Database(), "CashflowQuery", db::ToEngine(dbanalysis::ReportBaseText()));
  m_query.SetReadOnly(true);
  m_querySource.SetDataSet(&m_query);
  // The unfiltered statement is kept apart because RebuildQuery overwrites the query's own text;
  // each rebuild starts from this one, so filters do not pile up.
  m_baseText = m_query.SQL();
  // Must exist before BuildOptionsTab, which passes it to the filter panel as a plain pointer. The
  // form keeps the ownership.
  m_lookups = std::make_unique<ListLookups>(m_data.LookupData());

  m_optionPages = new QTabWidget(this);
  m_optionPages->setObjectName(QStringLiteral("OptionPages"));
  m_optionPages->addTab(BuildOptionsTab(), QStringLiteral("Options"));
  m_optionPages->addTab(BuildPurchaseTab(), QStringLiteral("Purchase Price"));
  m_optionPages->addTab(BuildExitTab(), QStringLiteral("Exit Value"));

  m_sheetPages = new QTabWidget(this);
  m_sheetPages->setObjectName(QStringLiteral("SheetPages"));
  auto* sheetPage = new QWidget(m_sheetPages);
  auto* stack = new QStackedLayout(sheetPage);
  // StackAll keeps both widgets visible. With the default mode the covered button would be hidden,
  // and a hidden widget cannot take the focus that ToolsCalculateExecute gives it.
  stack->setStackingMode(QStackedLayout::StackAll);
  m_sheetModel = new TWorkbookModel(m_sheet, this);
  m_sheetView = new QTableView(sheetPage);
  m_sheetView->setObjectName(QStringLiteral("Worksheet"));
  m_sheetView->setModel(m_sheetModel);
  m_sheetView->verticalHeader()->setDefaultSectionSize(18);
  m_focusSink = new QPushButton(sheetPage);
  m_focusSink->setObjectName(QStringLiteral("FocusSink"));
  m_focusSink->setFixedSize(1, 1);
  stack->addWidget(m_focusSink);
  stack->addWidget(m_sheetView);  // on top, hiding the button
  stack->setCurrentWidget(m_sheetView);
  m_sheet.EndSheet();
  ShowSheet(*m_sheetModel, *m_sheetView, m_sheet);
  m_sheetPages->addTab(sheetPage, QStringLiteral("Worksheet"));

  // This table reads the same query that a run walks, so it lists the properties the current
  // filter lets through.
  m_propertiesModel = new TDatasetModel(m_querySource, this);
  m_propertiesModel->SetColumns({{"Name", {}, {}},
                                 {"Number", {}, {}},
                                 {"Portfolio", {}, {}},
                                 {"Region", {}, {}},
                                 {"Sector", {}, {}},
                                 {"Fund", {}, {}}});
  m_propertiesView = new QTableView(m_sheetPages);
  m_propertiesView->setObjectName(QStringLiteral("Properties"));
  m_propertiesView->setModel(m_propertiesModel);
  m_propertiesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_propertiesView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_propertiesView->setAlternatingRowColors(true);
  QPalette tips = m_propertiesView->palette();
  tips.setColor(QPalette::AlternateBase, tips.color(QPalette::ToolTipBase));
  m_propertiesView->setPalette(tips);
  m_sheetPages->addTab(m_propertiesView, QStringLiteral("Properties"));

  auto* body = new QHBoxLayout;
  body->addWidget(m_optionPages, 0);
  body->addWidget(m_sheetPages, 1);
  // The layout has to be in place before BuildMenus, which fetches it through layout(). The
  // toolbar is added there, and so lies above the body that is added after it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  BuildMenus();
  layout->addLayout(body, 1);

  // FormCreate
  m_optionPages->setCurrentIndex(0);
  m_sheetPages->setCurrentIndex(0);
  m_groupField->setCurrentIndex(1);  // "Portfolio"
  // Called directly because the group list is not connected yet, so setting its index has opened
  // nothing. A failure here leaves the constructor as an exception.
  RebuildQuery();
  // Every action that reaches the database runs as one (Act).
  connect(m_groupField, &QComboBox::currentIndexChanged, this, [this] { Act([this] { RebuildQuery(); }); });
  connect(m_panel, &TQueryBuilderPanel::Changed, this, [this] { Act([this] { FilterChanged(); }); });
  UpdateControls();
  resize(1100, 700);
}

// Defined here, where QPrinter is a complete type, as the unique_ptr that holds it needs for the
// delete.
TDBCashflowForm::~TDBCashflowForm() = default;

QWidget* TDBCashflowForm::BuildOptionsTab() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);

  auto* growth = new QGroupBox(QStringLiteral("Rental Growth"), page);
  auto* g = new QHBoxLayout(growth);
  m_override = new QCheckBox(QStringLiteral("Override"), growth);
  m_override->setObjectName(QStringLiteral("btnOverride"));
  m_growthRate = RateEdit("GrowthRate", growth);
  g->addWidget(m_override);
  g->addWidget(m_growthRate);
  g->addStretch();
  connect(m_override, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  v->addWidget(growth);

  auto* cashflow = new QGroupBox(QStringLiteral("Cashflow"), page);
  auto* f = new QFormLayout(cashflow);
  m_startDate = new TDateEdit(cashflow);
  m_startDate->setObjectName(QStringLiteral("StartDate"));
  m_startDate->SetDate(QDate::currentDate());
  m_startDate->SetRequired(true);
  m_startDate->SetEarliest(QDate(1900, 1, 1));  // the engine counts its periods from January 1900
  // The boxes enforce the ranges that TCashflowSettings states for term, months and interval, so
  // Settings can copy the values without checking them.
  m_term = IntBox("Term", 1, 99, 10, cashflow);
  m_months = IntBox("Months", 0, 11, 0, cashflow);
  m_interval = IntBox("Interval", 1, 12, 12, cashflow);
  m_quarterDays = new QComboBox(cashflow);
  m_quarterDays->setObjectName(QStringLiteral("QuarterDays"));
  m_quarterDays->addItem(QStringLiteral("(none)"));
  for (const char* m : kMonths) m_quarterDays->addItem(QLatin1String(m));
  m_discountRate = RateEdit("DiscountRate", cashflow);
  auto* term = new QWidget(cashflow);
  auto* t = new QHBoxLayout(term);
  t->setContentsMargins(0, 0, 0, 0);
  t->addWidget(m_term);
  t->addWidget(new QLabel(QStringLiteral("yrs"), term));
  t->addWidget(m_months);
  t->addWidget(new QLabel(QStringLiteral("mths"), term));
  t->addStretch();
  f->addRow(QStringLiteral("Start Date:"), m_startDate);
  f->addRow(QStringLiteral("Term:"), term);
  f->addRow(QStringLiteral("Interval:"), WithUnit(m_interval, "mths", cashflow));
  f->addRow(QStringLiteral("Quarter Days:"), m_quarterDays);
  f->addRow(QStringLiteral("Discount Rate:"), m_discountRate);
  v->addWidget(cashflow);

  auto* filter = new QGroupBox(QStringLiteral("Filter"), page);
  auto* fl = new QVBoxLayout(filter);
  auto* groupRow = new QFormLayout;
  m_groupField = new QComboBox(filter);
  m_groupField->setObjectName(QStringLiteral("GroupField"));
  m_groupField->addItems(dbanalysis::ReportGroupItems());
  groupRow->addRow(QStringLiteral("Group:"), m_groupField);
  fl->addLayout(groupRow);
  m_panel = new TQueryBuilderPanel(kquery::AnalysisFilterStructure(), m_lookups.get(), filter);
  m_panel->setObjectName(QStringLiteral("QueryPanel"));
  fl->addWidget(m_panel, 1);
  v->addWidget(filter, 1);
  return page;
}

// The three radio buttons exclude one another only because they share the page as parent, Qt's
// rule for auto-exclusive buttons. One moved into a container of its own could be checked beside
// another, and the choice in Settings would then hang on the order of its tests.
QWidget* TDBCashflowForm::BuildPurchaseTab() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  m_purchaseValuation = Radio("btnPurchaseValuation", "Valuation", page);
  m_revalue = new QCheckBox(QStringLiteral("Revalue"), page);
  m_revalue->setObjectName(QStringLiteral("Recalculate"));
  m_purchaseFigure = FigureList("PurchaseValuationValue", page);
  m_purchaseValue = Radio("btnPurchaseValue", "Value", page);
  m_purchaseAmount = AmountEdit("PurchaseValue", page);
  m_purchaseIRR = Radio("btnIRR", "IRR", page);
  m_irr = RateEdit("cxIRR", page);
  grid->addWidget(m_purchaseValuation, 0, 0);
  grid->addWidget(m_purchaseFigure, 0, 1);
  grid->addWidget(m_revalue, 1, 1);
  grid->addWidget(m_purchaseValue, 2, 0);
  grid->addWidget(m_purchaseAmount, 2, 1);
  grid->addWidget(m_purchaseIRR, 3, 0);
  grid->addWidget(m_irr, 3, 1);
  grid->setRowStretch(4, 1);
  // Checked before the signals are connected: UpdateControls also touches the widgets of the exit
  // tab, which BuildExitTab has not made yet.
  m_purchaseValuation->setChecked(true);
  for (QRadioButton* b : {m_purchaseValuation, m_purchaseValue, m_purchaseIRR})
    connect(b, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  return page;
}

// These buttons have this page as parent, so they form a group independent of the one on the
// purchase tab.
QWidget* TDBCashflowForm::BuildExitTab() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  m_exitValuation = Radio("btnExitValuation", "Valuation", page);
  m_exitFigure = FigureList("ExitValuationValue", page);
  m_exitValue = Radio("btnExitValue", "Value", page);
  m_exitAmount = AmountEdit("cxExitValue", page);
  m_initialYieldButton = Radio("btnInitialYield", "Initial Yield", page);
  m_initialYield = RateEdit("InitialYield", page);
  m_equivalentYieldButton = Radio("btnEquivalentYield", "Equivalent Yield", page);
  m_equivalentYield = RateEdit("EquivalentYield", page);
  grid->addWidget(m_exitValuation, 0, 0);
  grid->addWidget(m_exitFigure, 0, 1);
  grid->addWidget(m_exitValue, 1, 0);
  grid->addWidget(m_exitAmount, 1, 1);
  grid->addWidget(m_initialYieldButton, 2, 0);
  grid->addWidget(m_initialYield, 2, 1);
  grid->addWidget(m_equivalentYieldButton, 3, 0);
  grid->addWidget(m_equivalentYield, 3, 1);
  grid->setRowStretch(4, 1);
  m_exitValuation->setChecked(true);
  for (QRadioButton* b : {m_exitValuation, m_exitValue, m_initialYieldButton, m_equivalentYieldButton})
    connect(b, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  return page;
}

void TDBCashflowForm::BuildMenus() {
  auto* bar = new QMenuBar(this);
  auto* tools = new QToolBar(this);
  tools->setMovable(false);
  // An action joins the toolbar at the moment it is added, so the toolbar follows the order of the
  // calls. Print and Preview pass false and are appended further down, in the order wanted there
  // rather than that of the menu.
  auto add = [&](QMenu* menu, const char* name, const QString& caption, QStyle::StandardPixmap icon, auto slot,
                 bool onToolbar) { return AddWindowAction(this, menu, onToolbar ? tools : nullptr, name, caption, icon, slot); };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, "FileSave", QStringLiteral("Save To Excel..."), QStyle::SP_DialogSaveButton, [this] { FileSaveExecute(); },
      true);
  file->addSeparator();
  add(file, "FilePageSetup", QStringLiteral("Page Setup..."), QStyle::SP_CustomBase,
      [this] { FilePageSetupExecute(); }, false);
  add(file, "FilePreview", QStringLiteral("Preview..."), QStyle::SP_FileDialogContentsView,
      [this] { FilePreviewExecute(); }, false);
  add(file, "FilePrint", QStringLiteral("Print"), QStyle::SP_ComputerIcon, [this] { FilePrintExecute(); }, false);
  file->addSeparator();
  add(file, "FileClose", QStringLiteral("Close"), QStyle::SP_CustomBase, [this] { reject(); }, false);
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  add(edit, "EditCopy", QStringLiteral("Copy"), QStyle::SP_FileDialogDetailedView, [this] { EditCopyExecute(); },
      true);
  // The toolbar: Save, Copy, Print, Preview, Calculate and the progress bar.
  tools->addAction(Action("FilePrint"));
  tools->addAction(Action("FilePreview"));
  QMenu* menuTools = bar->addMenu(QStringLiteral("&Tools"));
  // Alone among the menu actions this one goes through Act, since it reads the database; the
  // others need only the sheet, the printer or the window.
  QAction* calc = add(menuTools, "ToolsCalculate", QStringLiteral("Calculate"), QStyle::SP_MediaPlay,
                      [this] { Act([this] { ToolsCalculateExecute(); }); }, true);
  calc->setShortcut(QKeySequence(Qt::Key_F5));
  calc->setShortcutContext(Qt::WindowShortcut);
  m_progress = new QProgressBar(tools);
  m_progress->setObjectName(QStringLiteral("Progress"));
  m_progress->setRange(0, 1);
  m_progress->setValue(0);
  m_progress->setMaximumWidth(200);
  tools->addWidget(m_progress);
  layout()->setMenuBar(bar);
  static_cast<QVBoxLayout*>(layout())->addWidget(tools);
}

// Finds an action by the object name given in BuildMenus and returns null for an unknown one.
// Callers use the result unchecked, so a name changed there must be changed in SetRunning and
// ToolsCalculateExecute too.
QAction* TDBCashflowForm::Action(const char* name) const { return findChild<QAction*>(QLatin1String(name)); }

// Only enables and disables. A disabled box keeps its value and Settings still reads it; the
// purchase and exit choices and the override flag tell the run which values count.
void TDBCashflowForm::UpdateControls() {
  m_growthRate->setEnabled(m_override->isChecked());
  m_purchaseFigure->setEnabled(m_purchaseValuation->isChecked());
  m_revalue->setEnabled(m_purchaseValuation->isChecked());
  m_purchaseAmount->setEnabled(m_purchaseValue->isChecked());
  m_irr->setEnabled(m_purchaseIRR->isChecked());
  m_exitFigure->setEnabled(m_exitValuation->isChecked());
  m_exitAmount->setEnabled(m_exitValue->isChecked());
  m_initialYield->setEnabled(m_initialYieldButton->isChecked());
  m_equivalentYield->setEnabled(m_equivalentYieldButton->isChecked());
}

// The statement must be set before the filter's parameters are bound, since they belong to it.
// Exceptions are left to the caller; SetFilter relies on that to notice a refused filter.
void TDBCashflowForm::RebuildQuery() {
  THourglass hourglass;
  // The analysis report's statement (the active revision of every property
  // with its stored results), grouped and filtered as there.
  const QString text = dbanalysis::ReportQueryText(db::FromEngine(m_baseText), m_groupField->currentText(), m_filter.sql);
  m_query.Close();
  m_query.SetSQL(db::ToEngine(text));
  kquery::BindFilterParams(m_query.Params(), m_filter.params);
  m_query.Open();
}

// The running branch is reached from the event pumping in the stop hook, while the Act that
// started the run is still on the stack. It therefore calls the action directly instead of
// entering RunAction a second time.
void TDBCashflowForm::Act(const std::function<void()>& action) {
  // During a run Calculate is its Cancel, asked without the server.
  if (m_running) {
    action();
    return;
  }
  m_data.RunAction([&] {
    if (!m_query.Active()) RebuildQuery();  // closed by a connection made again
    action();
  });
}

void TDBCashflowForm::FilterChanged() {
  const kquery::Rendering rendered =
      kquery::TryRender(m_panel->Condition(), kquery::AnalysisFilterStructure());
  // A value that does not read: the last good filter stays; a run is refused.
  if (rendered.refusal.isEmpty()) SetFilter(rendered.filter);
}

// An unchanged filter costs no new query. The new one goes into m_filter first because
// RebuildQuery reads it from there. If filter B fails after a good A, A is restored, the query
// reopened with it and the error passed on; as m_filter is A again, a later call with B is not
// taken for unchanged and tries anew.
void TDBCashflowForm::SetFilter(kquery::RenderedFilter filter) {
  if (filter.sql == m_filter.sql && filter.params == m_filter.params) return;
  kquery::RenderedFilter lastGood = std::exchange(m_filter, std::move(filter));
  try {
    RebuildQuery();
  } catch (...) {
    // The query refused the filter: back to the last good one.
    m_filter = std::move(lastGood);
    RebuildQuery();
    throw;
  }
}

// Takes a plain copy of the window's state, so the run does not read the widgets. Valuation is
// what remains when no other button of a group is checked.
TCashflowSettings TDBCashflowForm::Settings() {
  using S = TCashflowSettings;
  S s;
  s.startDate = m_startDate->Date();
  s.term = m_term->value();
  s.months = m_months->value();
  s.interval = m_interval->value();
  s.quarterDays = m_quarterDays->currentIndex();
  s.discountRatePercent = m_discountRate->Value();
  s.overrideGrowth = m_override->isChecked();
  s.growthRatePercent = m_growthRate->Value();
  s.groupField = m_groupField->currentText();
  s.purchase = m_purchaseValue->isChecked() ? S::Purchase::Value
               : m_purchaseIRR->isChecked() ? S::Purchase::IRR
                                            : S::Purchase::Valuation;
  s.revalue = m_revalue->isChecked();
  // A list without a selection has index -1, which is raised to 0 and so means Gross. "Rounded
  // Net" is index 2 and becomes Figure::RoundedNet.
  s.purchaseFigure = static_cast<S::Figure>(std::max(0, m_purchaseFigure->currentIndex()));
  s.purchaseValue = m_purchaseAmount->Value();
  s.purchaseIRRPercent = m_irr->Value();
  s.exit = m_exitValue->isChecked()               ? S::Exit::Value
           : m_initialYieldButton->isChecked()    ? S::Exit::InitialYield
           : m_equivalentYieldButton->isChecked() ? S::Exit::EquivalentYield
                                                  : S::Exit::Valuation;
  s.exitFigure = static_cast<S::Figure>(std::max(0, m_exitFigure->currentIndex()));
  s.exitValue = m_exitAmount->Value();
  s.initialYieldPercent = m_initialYield->Value();
  s.equivalentYieldPercent = m_equivalentYield->Value();
  return s;
}

// Starts a run, or during one asks whether to cancel it. What can be refused is checked before the
// running state is entered, so a refusal returns with the window as it was.
void TDBCashflowForm::ToolsCalculateExecute() {
  if (m_running) {
    // The run waits inside its stop hook while this question is open. A yes is seen as soon as
    // that hook goes on, before another row is taken.
    m_cancel = Prompt().Question(QStringLiteral("Are you sure you want to cancel?"), false) == Answer::Yes;
    return;
  }
  // The run covers the filter the panel shows, or none: a value that does
  // not read is told, never run past with the last good filter.
  const kquery::Rendering filter = m_panel->RunFilter();
  if (!filter.refusal.isEmpty()) {
    Prompt().Message(MsgKind::Warning, QString(), filter.refusal);
    m_optionPages->setCurrentIndex(0);
    m_panel->FocusRefusedValue();
    return;
  }
  // An entry a box refuses stops the run, the box given the focus.
  if (!CommitFieldEdits(m_optionPages)) return;
  m_focusSink->setFocus();  // commits an edit in progress
  // The query's filter is the panel's, unless its last change met a
  // failure of the database, which is met again here.
  SetFilter(filter.filter);
  {
    // The window leaves the running state on every path, a failure
    // included, so that Close and Escape keep working.
    m_closeAfterRun = false;
    // Set before the run so that Act, reject and this method take their running branches for
    // events handled between rows.
    SetRunning(true);
    const auto stopped = qScopeGuard([this] {
      Action("ToolsCalculate")->setText(QStringLiteral("Calculate"));
      SetRunning(false);
    });
    // Cleared for each run: the flag left by an earlier cancel would stop this one before its
    // first row.
    m_cancel = false;
    Action("ToolsCalculate")->setText(QStringLiteral("Cancel"));
    Calculate();
  }
  // The block above has ended, so the guard has reset m_running; otherwise reject would only note
  // the wish to close again. An exception from the run skips this step and the window stays open.
  if (m_closeAfterRun) {
    m_closeAfterRun = false;
    reject();
  }
}

// Events are handled between rows, so whatever could change the query or use the half-filled sheet
// is switched off. Calculate and Close stay enabled, as the two ways to stop. Disabling the tabs
// as a whole leaves the single boxes' own states alone, so UpdateControls need not run afterwards.
void TDBCashflowForm::SetRunning(bool running) {
  m_running = running;
  for (QWidget* w : {static_cast<QWidget*>(m_optionPages), static_cast<QWidget*>(m_sheetPages)})
    w->setEnabled(!running);
  for (const char* name : {"FileSave", "FilePageSetup", "FilePreview", "FilePrint", "EditCopy"})
    Action(name)->setEnabled(!running);
}

// Counts the rows for the group and filter combinations that EmptyReportReason asks about. It uses
// a query of its own because m_query is the one the run is about to walk.
QString TDBCashflowForm::NoPropertyReason() {
  return dbanalysis::EmptyReportReason(
      m_groupField->currentText(), !m_filter.sql.isEmpty(), [this](const QString& group, bool withFilter) {
        TzrQuery q;
        q.SetDatabase(&m_data.Database());
        q.SetSQL(db::ToEngine(
            dbanalysis::ReportQueryText(db::FromEngine(m_baseText), group, withFilter ? m_filter.sql : QString())));
        // Without the filter the statement holds none of its parameters, so they are bound only
        // when it is part of the text.
        if (withFilter) kquery::BindFilterParams(q.Params(), m_filter.params);
        q.Open();
        const int rows = static_cast<int>(q.GetRecordCount());
        q.Close();
        return rows;
      });
}

void TDBCashflowForm::Calculate() {
  const TCashflowSettings settings = Settings();
  // The run covers the database as it is now: the query read again, as one
  // statement, rather than the rows it held since it was last opened.
  RebuildQuery();
  Revisions revisions(m_query, m_data, settings.groupField);
  // A run over no property gives a sheet of zeros: which filter left every
  // property out is said with it.
  const QString noProperty = revisions.Count() == 0 ? NoPropertyReason() : QString();
  // The upper end is at least 1, since Qt shows a range of 0 to 0 as a busy bar. With 12 rows the
  // bar moves by a twelfth per row.
  m_progress->setRange(0, std::max(1, revisions.Count()));
  m_progress->setValue(0);
  TCashflowHooks hooks;
  // Pending events come first, so a click on Cancel or Close counts before the next row is taken.
  // beforeRow, when set, also runs ahead of the reading of m_cancel.
  hooks.stop = [this] {
    QApplication::processEvents();
    if (beforeRow) beforeRow();
    return m_cancel;
  };
  hooks.step = [this] { m_progress->setValue(m_progress->value() + 1); };
  // The outcome is assigned only when the run returns. Clearing it first keeps the messages below
  // from repeating those of the previous run.
  m_outcome = TCashflowOutcome();
  GuardCalculation([&] { m_outcome = RunDatabaseCashflow(settings, revisions, m_sheet, hooks); });
  ShowSheet(*m_sheetModel, *m_sheetView, m_sheet);
  // A cancelled or stopped run has taken fewer steps than there are rows, so the bar is moved to
  // its end by hand.
  m_progress->setValue(m_progress->maximum());
  if (!m_outcome.error.isEmpty()) Prompt().Message(MsgKind::Error, QString(), m_outcome.error);
  if (!noProperty.isEmpty()) Prompt().Message(MsgKind::Warning, QString(), noProperty);
  // The messages do not exclude one another: a run that ended with an error can still name the
  // revisions it left out before that.
  if (!m_outcome.notLoaded.isEmpty())
    Prompt().Message(MsgKind::Warning, QString(),
                     QStringLiteral("These revisions could not be loaded and were left out:\n") +
                         m_outcome.notLoaded.join(QLatin1Char('\n')));
  if (const QString meanwhile = dbanalysis::LeftOutMeanwhileText(m_outcome.deleted, m_outcome.changed, QStringLiteral("Calculate"));
      !meanwhile.isEmpty())
    Prompt().Message(MsgKind::Warning, QString(), meanwhile);
}

// Returns false when the dialog is cancelled, otherwise what the save reports. The folder is
// remembered before the save, so the next dialog starts there even if this save fails.
bool TDBCashflowForm::FileSaveExecute() {
  const QString path = Prompt().SaveFileName(QStringLiteral("Save To Excel"), m_folder, QString(),
                                             QStringLiteral("Spreadsheets (*.xlsx)|*.xlsx"), QStringLiteral("xlsx"));
  if (path.isEmpty()) return false;
  m_folder = QFileInfo(path).absolutePath();
  return SaveSheetOrSay(m_sheet, path);
}

// Page setup, preview and print share m_printer, so the page chosen here applies to the other two.
void TDBCashflowForm::FilePageSetupExecute() { RunPageSetup(*m_printer, this); }

void TDBCashflowForm::FilePreviewExecute() {
  RunPrintPreview(*m_printer, this, [this](QPrinter& p) { TWorkbookForm::PrintSheet(m_sheet, p); });
}

bool TDBCashflowForm::FilePrintExecute() {
  return RunPrint(*m_printer, this, [this](QPrinter& p) { TWorkbookForm::PrintSheet(m_sheet, p); });
}

void TDBCashflowForm::EditCopyExecute() { QGuiApplication::clipboard()->setText(m_sheet.CopyText()); }

// Escape, the window's close button and the Close action all end here. During a run the dialog
// must not close, since Calculate is still on the stack and using its members. The run is
// cancelled without a question, and ToolsCalculateExecute calls this again once it has stopped.
void TDBCashflowForm::reject() {
  if (m_running) {
    m_cancel = true;
    m_closeAfterRun = true;  // closes once the run has stopped
    return;
  }
  QDialog::reject();
}

// The check has to come first because the form's constructor already opens its query. The form
// lives on the stack, so Exec must not return before the window is closed.
void ShowDatabaseCashflow(TMainData* data, QWidget* owner) {
  if (!CheckConnectedDatabase(data)) return;
  TDBCashflowForm form(*data, owner);
  form.setWindowState(Qt::WindowMaximized);
  Prompt().Exec(form);
}
