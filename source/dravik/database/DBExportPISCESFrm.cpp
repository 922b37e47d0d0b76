/*
 * Runs a modal dialog that lists database properties and writes the chosen ones, freshly
 * calculated, into a PISCES document. The list flows from the filter and sort settings through
 * m_query, which builds the SQL, into qryProperty and on into m_model, where each row carries its
 * property ID. An export reads those IDs back from the model and finds each row again in
 * qryProperty, so that query must stay open and match the list until the export ends. Handlers
 * that reach the database go through Act, and m_busy shuts them out while RunExport works.
 */
#include "DBExportPISCESFrm.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>

#include "CalcProblem.h"
#include "DBGuards.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "Kelvo.h"
#include "KelvoOpt.h"
#include "PISCESFile.h"
#include "Prompter.h"
#include "StartupDat.h"

namespace {

const char kFileFilter[] = "PISCES Files (*.pie;*.xml;*.cpi)|*.pie;*.xml;*.cpi|All Files (*.*)|*.*";
// These names are given to m_query, label the grid's header and, by header section, name the sort
// column. Their order must match the order in which OpenQuery appends the items of a row: Name,
// then Number.
const QStringList kGridFields = {QStringLiteral("Name"), QStringLiteral("Number")};

void Information(const QString& caption, const QString& text) {
  Prompt().Message(MsgKind::Information, caption, text);
}

// Case is ignored and only the last suffix counts: "a.CPI" is an archive, "a.cpi.xml" is not.
bool IsArchive(const QString& fileName) {
  return QFileInfo(fileName).suffix().toLower() == QLatin1String("cpi");
}

// Enter in the filter value runs the query.
class EnterFilter final : public QObject {
 public:
  EnterFilter(QObject* parent, std::function<void()> onEnter)
      : QObject(parent), m_onEnter(std::move(onEnter)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_onEnter();
        // The key press is consumed here. Passed on, it could make the combo box send its own
        // activated signal, which is connected to the same refresh.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_onEnter;
};

}  // namespace

TDBExportPISCESForm::TDBExportPISCESForm(TMainData& data, QWidget* owner)
    : QDialog(owner), m_data(data), m_query(kGridFields) {
  setObjectName(QStringLiteral("DBExportPISCESForm"));
  setWindowTitle(QStringLiteral("PISCES Export"));
  qryProperty.SetName("qryProperty");
  qryProperty.SetDatabase(&data.Database());
  // OpenQuery replaces this text with the one m_query builds before it opens the query.
  qryProperty.SetSQL("select * from TProperty");

  FileName = new QLineEdit(this);
  FileName->setObjectName(QStringLiteral("FileName"));
  btnBrowse = new QPushButton(QStringLiteral("..."), this);
  btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
  // QDialog makes its push buttons auto-default, so Enter in a field would press one of them. All
  // three buttons turn this off, which leaves Enter to the filter value.
  btnBrowse->setAutoDefault(false);
  Filter = new QComboBox(this);
  Filter->setObjectName(QStringLiteral("Filter"));
  Filter->addItems(kquery::PropertyListQuery::FilterColumns());
  FilterValue = new QComboBox(this);
  FilterValue->setObjectName(QStringLiteral("FilterValue"));
  FilterValue->setEditable(true);
  FilterValue->setInsertPolicy(QComboBox::NoInsert);
  FilterValue->setMinimumWidth(160);
  m_model = new QStandardItemModel(0, 2, this);
  m_model->setHorizontalHeaderLabels(kGridFields);
  tvProperties = new QTableView(this);
  tvProperties->setObjectName(QStringLiteral("tvProperties"));
  tvProperties->setModel(m_model);
  tvProperties->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvProperties->setSelectionMode(QAbstractItemView::SingleSelection);
  tvProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvProperties->verticalHeader()->hide();
  tvProperties->horizontalHeader()->setStretchLastSection(true);
  tvProperties->horizontalHeader()->setSectionsClickable(true);
  tvProperties->horizontalHeader()->setSortIndicatorShown(true);
  // Set before sortIndicatorChanged is connected, so it starts no query. SetSort below gives
  // m_query the same order, Name ascending; the two must agree, or the arrow would show a sort
  // that the list does not have.
  tvProperties->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  m_query.SetSort({{QStringLiteral("Name"), false}});
  lblPassword = new QLabel(QStringLiteral("Password:"), this);
  Password = new QLineEdit(this);
  Password->setObjectName(QStringLiteral("Password"));
  Password->setEchoMode(QLineEdit::Password);
  btnAll = new QRadioButton(QStringLiteral("All"), this);
  btnAll->setObjectName(QStringLiteral("btnAll"));
  btnAll->setChecked(true);
  btnSelected = new QRadioButton(QStringLiteral("Selected Only"), this);
  btnSelected->setObjectName(QStringLiteral("btnSelected"));
  btnExport = new QPushButton(QStringLiteral("Export"), this);
  btnExport->setObjectName(QStringLiteral("btnExport"));
  btnExport->setAutoDefault(false);
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setAutoDefault(false);
  cxProgressBar = new QProgressBar(this);
  cxProgressBar->setObjectName(QStringLiteral("cxProgressBar"));
  cxProgressBar->setValue(0);

  auto* file = new QHBoxLayout;
  file->addWidget(new QLabel(QStringLiteral("File:"), this));
  file->addWidget(FileName, 1);
  file->addWidget(btnBrowse);
  auto* filter = new QHBoxLayout;
  filter->addWidget(new QLabel(QStringLiteral("Filter:"), this));
  filter->addWidget(Filter);
  filter->addWidget(FilterValue, 1);
  auto* options = new QGridLayout;
  options->addWidget(lblPassword, 0, 0);
  options->addWidget(Password, 0, 1);
  options->addWidget(btnAll, 1, 0);
  options->addWidget(btnSelected, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cxProgressBar, 1);
  buttons->addWidget(btnExport);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(file);
  layout->addLayout(filter);
  layout->addWidget(tvProperties, 1);
  layout->addLayout(options);
  layout->addLayout(buttons);
  resize(520, 460);

  connect(Filter, &QComboBox::currentIndexChanged, this, [this] {
    Act([this] {
      // FilterChanged has to come first: OpenQuery reads FilterValue, and a value left from the
      // former column would otherwise be applied to the new one.
      FilterChanged();
      Refresh();
    });
  });
  const auto refresh = [this] { Act([this] { Refresh(); }); };
  // An event filter sees only the events of the object it is installed on, so the combo box and
  // its inner line edit each get one. Whichever receives Enter first consumes it, and the query
  // runs once.
  FilterValue->installEventFilter(new EnterFilter(this, refresh));
  FilterValue->lineEdit()->installEventFilter(new EnterFilter(this, refresh));
  // The signal activated comes from a choice by the user, even of the same entry again, and not
  // from filling the list in code.
  connect(FilterValue, &QComboBox::activated, this, refresh);
  connect(FileName, &QLineEdit::textChanged, this, &TDBExportPISCESForm::UpdatePassword);
  connect(btnBrowse, &QPushButton::clicked, this, &TDBExportPISCESForm::Browse);
  connect(btnExport, &QPushButton::clicked, this, [this] {
    // While an export runs the button is its Cancel (TLongRun asks).
    if (!m_busy) Act([this] { btnExportClick(); });
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(tvProperties->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) { Act([=, this] { SortChanged(section, order); }); });
}

TDBExportPISCESForm::~TDBExportPISCESForm() = default;

bool TDBExportPISCESForm::Execute() {
  if (!m_data.MayNow(TMainData::Right::Administer)) return false;
  Reset();
  // Reset has just cleared the filter value, so an empty list here counts as a database without
  // properties, not as a filter that matched nothing.
  if (RowCount() == 0) {
    Information(windowTitle(), QStringLiteral("No properties found."));
    return false;
  }
  Prompt().Exec(*this);
  return false;
}

int TDBExportPISCESForm::RowCount() const { return m_model->rowCount(); }

// The ID is stored in the Name item, column 0, under Qt::UserRole. The row must lie between 0 and
// RowCount() - 1, because item() returns null outside the model.
int TDBExportPISCESForm::RowID(int row) const {
  return m_model->item(row, 0)->data(Qt::UserRole).toInt();
}

// Brings back the first filter column with an empty value. The sort order, the file name and the
// password stay as they were last left.
void TDBExportPISCESForm::Reset() {
  THourglass wait;
  {
    // Unblocked, a changed index would run FilterChanged and the query through Act, and the calls
    // below would then run both a second time.
    const QSignalBlocker block(Filter);
    Filter->setCurrentIndex(0);
  }
  FilterChanged();
  OpenQuery();
  UpdatePassword();
}

void TDBExportPISCESForm::Act(const std::function<void()>& action) {
  // Actions that come during an export are dropped, not queued. A refresh would close and refill
  // qryProperty while ExportProperty is reading its current row.
  if (m_busy) return;
  m_data.RunAction([&] {
    // The check stands inside RunAction so that it sees the state after a reconnect. The action
    // itself can then rely on an open query.
    if (!qryProperty.Active()) Refresh();  // closed by a connection made again
    action();
  });
}

void TDBExportPISCESForm::Refresh() {
  THourglass wait;
  OpenQuery();
}

void TDBExportPISCESForm::FilterChanged() {
  const QString column = Filter->currentText();
  const QSignalBlocker block(FilterValue);
  FilterValue->clear();
  // For "(All)" the value box is disabled, and OpenQuery then passes an empty value whatever the
  // box holds. A column without a value list leaves the box enabled but empty, for typing.
  FilterValue->setEnabled(column != QLatin1String("(All)"));
  if (!kquery::PropertyListQuery::FilterHasValueList(column)) return;
  TzrQuery q;
  q.SetDatabase(&m_data.Database());
  q.SetSQL(kquery::PropertyListQuery::DistinctValuesSql(column).toStdString());
  q.Open();
  QStringList values;
  for (q.First(); !q.Eof(); q.Next()) {
    // Null fields read as empty text, so they drop out together with values made up of blanks.
    const QString v = db::Text(q.Fields(0)).trimmed();
    if (!v.isEmpty()) values << v;
  }
  q.Close();
  FilterValue->addItems(values);
  // Adding items to an empty combo box selects the first one. Index -1 clears that choice, so the
  // refresh that follows is not narrowed to a value nobody picked.
  FilterValue->setCurrentIndex(-1);
}

// The second part of the pair says whether the order is descending: section 1 with
// Qt::DescendingOrder becomes {"Number", true}.
void TDBExportPISCESForm::SortChanged(int section, Qt::SortOrder order) {
  m_query.SetSort({{kGridFields.value(section), order == Qt::DescendingOrder}});
  Refresh();
}

void TDBExportPISCESForm::OpenQuery() {
  // The current row stays current when it is still listed.
  const QModelIndex current = tvProperties->currentIndex();
  const int keep = current.isValid() ? RowID(current.row()) : 0;
  m_query.SetFilter(Filter->currentText(),
                    FilterValue->isEnabled() ? FilterValue->currentText() : QString());
  // The parameters belong to the new SQL text, so they are bound after SetSQL and before Open.
  qryProperty.Close();
  qryProperty.SetSQL(m_query.Build().sql.toStdString());
  m_query.BindParams(qryProperty.Params());
  qryProperty.Open();
  // The old rows go only after Open has succeeded, so a query that throws leaves them on screen.
  // Unlike clear(), removeRows keeps the header labels.
  m_model->removeRows(0, m_model->rowCount());
  // Stays 0 when the kept property is no longer listed, which makes the first row current. A list
  // with rows therefore always leaves here with a current row for "Selected Only" to use.
  int select = 0;
  for (qryProperty.First(); !qryProperty.Eof(); qryProperty.Next()) {
    const int id = int(qryProperty.FieldByName("ID").AsInteger());
    auto* name = new QStandardItem(db::Text(qryProperty, "Name"));
    name->setData(id, Qt::UserRole);
    // The count is read before the row is appended, so it is the index of the coming row: with IDs
    // 7, 9 and 12 and 9 to keep, select becomes 1.
    if (id == keep) select = m_model->rowCount();
    m_model->appendRow({name, new QStandardItem(db::Text(qryProperty, "Number"))});
  }
  if (m_model->rowCount() > 0) tvProperties->setCurrentIndex(m_model->index(select, 0));
}

// Runs on each change of the file name. The password is disabled, not cleared, so it survives a
// change of suffix and back; RunExport passes it on only for an archive.
void TDBExportPISCESForm::UpdatePassword() {
  const bool archive = IsArchive(FileName->text().trimmed());
  Password->setEnabled(archive);
  lblPassword->setEnabled(archive);
}

void TDBExportPISCESForm::Browse() {
  const QString name =
      Prompt().SaveFileName(QStringLiteral("PISCES Export"), QFileInfo(FileName->text()).path(),
                            FileName->text(), QLatin1String(kFileFilter), QStringLiteral("pie"));
  if (name.isEmpty()) return;
  // Selecting and inserting, instead of setText, keeps the line edit's undo history, so the user
  // can go back to the former name.
  FileName->selectAll();
  FileName->insert(name);
  // The file picker has asked already whether an existing file is replaced.
  m_pickedName = FileName->text().trimmed();
}

bool TDBExportPISCESForm::CheckInput() {
  if (RowCount() == 0) {
    Information(windowTitle(), QStringLiteral("No properties."));
    return false;
  }
  if (FileName->text().trimmed().isEmpty()) {
    Information(windowTitle(), QStringLiteral("No filename specified."));
    return false;
  }
  return true;
}

QString TDBExportPISCESForm::ExportText() const {
  if (btnSelected->isChecked()) return QStringLiteral("selected property");
  if (RowCount() == 1) return QStringLiteral("1 property");
  return QString::number(RowCount()) + QStringLiteral(" properties");
}

void TDBExportPISCESForm::btnExportClick() {
  // The right as stored now: it may have been taken away since the dialog
  // opened.
  if (!m_data.MayNow(TMainData::Right::Administer)) return;
  if (!CheckInput()) return;
  if (Prompt().Question(QStringLiteral("Proceed and export ") + ExportText() + QStringLiteral("?"),
                        false) != Answer::Yes)
    return;
  // A name typed by hand has had no picker's question before an existing
  // file is replaced.
  const QString target = FileName->text().trimmed();
  // The texts are compared exactly. A name still as the picker gave it is not asked about again;
  // one edited afterwards, or the same file spelled differently, is asked about if it exists.
  if (target != m_pickedName && QFileInfo::exists(target) &&
      Prompt().Question(target + QStringLiteral(" already exists.\nDo you want to replace it?"), false,
                        Ask::Destructive) != Answer::Yes)
    return;
  RunExport();
}

void TDBExportPISCESForm::RunExport() {
  const QString target = FileName->text().trimmed();
  const bool selectedOnly = btnSelected->isChecked();
  const QModelIndex current = tvProperties->currentIndex();
  // The IDs are collected before the run starts, so the loop works through a fixed list and does
  // not depend on the grid's current row afterwards.
  std::vector<int> ids;
  if (selectedOnly) {
    if (current.isValid()) ids.push_back(RowID(current.row()));
  } else {
    for (int r = 0; r < RowCount(); ++r) ids.push_back(RowID(r));
  }
  m_busy = true;
  // QProgressBar shows a busy indicator for a range of 0 to 0. That does not arise here: "Selected
  // Only" counts as 1, and CheckInput has refused an empty list.
  cxProgressBar->setRange(0, selectedOnly ? 1 : int(ids.size()));
  cxProgressBar->setValue(0);
  bool cancelled = false;
  // An answer of the database that ends the export leaves the writing
  // (which would tell it as a file not saved) and is told by the action.
  std::exception_ptr stopped;
  {
    // Lives only to the end of the inner block, so the long run is over before the Close button is
    // freed and the outcome is told.
    TLongRun run(this, btnExport);
    btnClose->setEnabled(false);
    // One TKelvo serves the whole run: each valuation is loaded into it in turn, and the writer
    // works from the same object.
    TKelvo kelvo;
    TPiscesFile pisces;
    pisces.ShowWarnings =
        StartupData && StartupData->Options ? StartupData->Options->ShowPISCESWarnings : false;
    pisces.Owner = this;
    // The document is built in memory and saved only when complete.
    pisces.ExportDocument(target, kelvo, IsArchive(target) ? Password->text() : QString(),
                          [&](pisces::PiscesWriter& writer) {
                            for (const int id : ids) {
                              // Asked before each property and once more after the last, so a
                              // cancel takes effect between properties and never inside one. A
                              // complete export of 3 properties asks 4 times.
                              if (!run.Step()) {
                                cancelled = true;
                                return false;
                              }
                              try {
                                if (!ExportProperty(id, kelvo, writer, pisces.Log())) return false;
                              } catch (const EzrDatabaseError&) {
                                stopped = std::current_exception();
                                return false;
                              }
                              // A property that ExportProperty passed over counts as well, so a
                              // complete run fills the bar.
                              cxProgressBar->setValue(cxProgressBar->value() + 1);
                              if (TEST_AfterProperty) TEST_AfterProperty();
                            }
                            // A cancel confirmed after the last property.
                            cancelled = !run.Step();
                            return !cancelled;
                          });
  }
  btnClose->setEnabled(true);
  m_busy = false;
  // Rethrown only now, with the button freed and m_busy cleared, so the dialog is usable again
  // when the error reaches RunAction, under which Act started the export.
  if (stopped) {
    cxProgressBar->setValue(0);
    std::rethrow_exception(stopped);
  }
  // When ExportProperty itself ended the export by returning false, neither flag is set and
  // nothing more is said here.
  if (cancelled) {
    cxProgressBar->setValue(0);
    Information(windowTitle(), QStringLiteral("Cancelled."));
  }
}

bool TDBExportPISCESForm::ExportProperty(int id, TKelvo& kelvo, pisces::PiscesWriter& writer,
                                         pisces::PiscesLog& log) {
  // Moves qryProperty to the property's row. The code below reads the active revision, the name
  // and the master data from that current row, so nothing may move the query before they are
  // copied.
  if (!qryProperty.Locate("ID", {int64_t(id)}, 0)) return true;
  const int active = int(qryProperty.FieldByName("ActiveRevision").AsInteger());
  // The active revision; else the highest one stored.
  TzrQuery q;
  q.SetDatabase(&m_data.Database());
  q.SetSQL("SELECT ID, Revision FROM TValuation WHERE PropertyID = :PropertyID");
  q.ParamByName("PropertyID").SetValue(int64_t(id));
  q.Open();
  std::vector<std::pair<int, int>> rows;  // revision, valuation ID
  for (q.First(); !q.Eof(); q.Next())
    rows.emplace_back(int(q.FieldByName("Revision").AsInteger()),
                      int(q.FieldByName("ID").AsInteger()));
  q.Close();
  // This return also guarantees that max_element below has an element to point at.
  if (rows.empty()) return true;  // nothing stored: skipped
  // With revisions 1, 2 and 4 stored, an active revision of 2 gives 2, while an active 3 is not
  // among them and gives 4.
  int revision = active;
  if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == active; }))
    revision = std::max_element(rows.begin(), rows.end())->first;
  std::vector<int> matches;
  for (const auto& r : rows)
    if (r.first == revision) matches.push_back(r.second);
  // The revision was taken from rows, so matches holds at least one ID and front() below is valid.
  // Two valuations under one revision number leave the choice open, so the property is skipped and
  // the export goes on.
  if (matches.size() > 1) {
    Prompt().Message(MsgKind::Error, windowTitle(),
                     QStringLiteral("Too many revisions for property."));
    return true;
  }
  if (!m_data.LoadRevision(matches.front(), kelvo)) return true;
  // A stored file cut short would be exported as if it were the whole
  // valuation: it is passed over, and the message window says so.
  try {
    kelvo.RequireWhole(QStringLiteral("The stored valuation of %1 - Revision %2")
                           .arg(db::Text(qryProperty, "Name"))
                           .arg(revision));
  } catch (const EValuationDamaged& e) {
    log.AddWarning(e.Message() + QStringLiteral("; the property was not exported."));
    return true;
  }
  // The row is master of the property's name, address and classes; what
  // the valuation cannot hold of them is exported cut, and the message
  // window names each value.
  for (const QString& cut : TPropertyData::CopyRowToRecord(qryProperty, *kelvo.PropertyTable()))
    log.AddWarning(QStringLiteral("Property '%1': %2.").arg(db::Text(qryProperty, "Name"), cut));
  // A valuation that cannot be calculated ends the export: the file would
  // carry figures that were never worked out.
  if (!GuardCalculation([&] {
        // The row's data is copied in before this, so the calculation sees the current master
        // data. The two checks come after Calculate because they judge its result.
        kelvo.Calculate();
        kelvo.RequireDCF();
        kelvo.RequireShownFigures(true);  // the file would carry figures of noise digits
      }))
    return false;
  // The writer takes no valuation here: ExportDocument was given this same kelvo, which must be
  // loaded, filled from the row and calculated by now.
  writer.WriteProperty();
  return true;
}
