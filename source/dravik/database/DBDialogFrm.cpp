#include "DBDialogFrm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <initializer_list>

#include "DBFields.h"
#include "DBFindFrm.h"
#include "DBGuards.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBValuationDat.h"
#include "PatternFormat.h"
#include "Prompter.h"

namespace {

using SortColumn = kquery::PropertyListQuery::SortColumn;

const char kValuationSql[] =
    "SELECT * FROM TValuation WHERE PropertyID = :ID ORDER BY Revision DESC";

const char kValuationTemplate[] =
    "<B>Gross:</B> <#Gross><BR><B>Net:</B> <#Net><BR><B>Rounded Net:</B> "
    "<#RoundedNet><BR><BR><B>Initial Yield: "
    "</B><#GrossInitialYield><BR><B>Rev Yield:</B> <#GrossRevYield><BR><B>Equivalent Yield: "
    "</B><#EquivalentYield><BR><BR><B>Initial Net Income</B>:<#TotalInitNetIncome><BR><B>Rev Net "
    "Income:</B> "
    "<#TotalRevNetIncome><BR><B>Total Current:</B> <#TotalCurrent><BR><B>Total ERV: "
    "</B><#TotalERV>";

// The memory table's fields, in order; the first seven are the edits.
std::vector<TMemRecord::FieldDef> MemFields() {
  std::vector<TMemRecord::FieldDef> f;
  for (const char* n : {"Name", "Number", "Address1", "Address2", "Address3", "Address4"})
    f.push_back({n, 128});
  f.push_back({"Postcode", 16});
  for (const char* n : {"Portfolio", "Sector", "Region", "Fund", "Type", "ITPNo", "SubRegion",
                        "SubSector", "Other"})
    f.push_back({n, 128});
  return f;
}

// A memory field as its edit's label names it.
QString FieldCaption(const QString& field) {
  static const std::pair<const char*, const char*> kCaptions[] = {
      {"Address1", "Address"},    {"Address2", "Address (second line)"}, {"Address3", "Town"},
      {"Address4", "County"},     {"Other", "IPD/Other"},                 {"ITPNo", "ITP No"},
      {"SubRegion", "Sub-Region"}, {"SubSector", "Sub-Sector"}};
  for (const auto& [name, caption] : kCaptions)
    if (field == QLatin1String(name)) return QLatin1String(caption);
  return field;
}

// Runs `work` with the datasets' controls disabled; they are enabled again,
// in the reverse order, whatever happens. Enabling one tells its controls
// of the change and they read its rows: a read that fails (a connection
// lost) does not leave the sets after it disabled. The first failure, of
// the work or of the enabling, passes on.
void WithControlsDisabled(std::initializer_list<TDataSet*> sets,
                          const std::function<void()>& work) {
  for (TDataSet* d : sets) d->DisableControls();
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto it = std::rbegin(sets); it != std::rend(sets); ++it) {
    try {
      (*it)->EnableControls();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool Confirmed(const QString& text, Ask kind) { return Prompt().Question(text, false, kind) == Answer::Yes; }

// Odd rows on the tooltip background, whole rows selected, no grid lines.
void StyleGrid(QTableView* view) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(false);
  view->setAlternatingRowColors(true);
  QPalette p = view->palette();
  p.setColor(QPalette::AlternateBase, p.color(QPalette::ToolTipBase));
  view->setPalette(p);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->horizontalHeader()->setSectionsMovable(false);
  view->horizontalHeader()->setHighlightSections(false);
}

// Draws the active revision's number white on green.
class TActiveRevisionDelegate final : public QStyledItemDelegate {
 public:
  explicit TActiveRevisionDelegate(const TDBDialogForm& form)
      : QStyledItemDelegate(nullptr), m_form(form) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (!m_form.IsActiveRevisionCell(index)) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    painter->fillRect(o.rect, QColor(0, 128, 0));
    painter->setPen(Qt::white);
    painter->drawText(o.rect.adjusted(3, 0, -3, 0), int(o.displayAlignment) | Qt::AlignVCenter,
                      o.text);
  }

 private:
  const TDBDialogForm& m_form;
};

}  // namespace

TDBDialogForm::TDBDialogForm(TMainData& data, QWidget* parent)
    : QDialog(parent), MemTable(MemFields()), m_data(data) {
  setObjectName(QStringLiteral("DBDialogForm"));
  setWindowTitle(QStringLiteral("Open Property"));
  setMinimumSize(635, 428);
  resize(760, 500);

  db::Bind(qryProperty, data.Database(), "qryProperty", "select * from TProperty");
  dsProperty.SetDataSet(&qryProperty);
  db::Bind(qryValuation, data.Database(), "qryValuation", kValuationSql);
  qryValuation.SetDataSource(&dsProperty);
  dsValuation.SetDataSet(&qryValuation);
  db::Bind(qryFilter, data.Database(), "qryFilter", "");
  m_sort = {{QStringLiteral("Name"), false}};

  BuildLayout();
  ConnectControls();

  // At creation: the first page, an empty record, editing off.
  Pages->setCurrentIndex(0);
  SetEditing(false);
  ShowMemTable();
  UpdateButtons();
}

TDBDialogForm::~TDBDialogForm() {
  m_propertyLink.Detach();
  m_valuationLink.Detach();
  delete m_propertyModel;
  delete m_valuationModel;
  m_propertyModel = nullptr;
  m_valuationModel = nullptr;
  qryValuation.Close();
  qryProperty.Close();
  qryFilter.Close();
}

// ---------------------------------------------------------------------------
// Layout

QWidget* TDBDialogForm::BuildPage(const std::vector<std::pair<QString, QString>>& rows) {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  for (const auto& [field, label] : rows) {
    QWidget* editor = nullptr;
    const TMemRecord::FieldDef* def = nullptr;
    for (const TMemRecord::FieldDef& f : MemTable.Fields())
      if (f.name == field) def = &f;
    if (TLookupData::ListNames().contains(field)) {
      auto* combo = new QComboBox(page);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->lineEdit()->setMaxLength(def->size);
      Lookups.insert(field, combo);
      editor = combo;
    } else {
      auto* edit = new QLineEdit(page);
      edit->setMaxLength(def->size);
      Edits.insert(field, edit);
      editor = edit;
    }
    editor->setObjectName(field);
    form->addRow(label, editor);
  }
  return page;
}

void TDBDialogForm::BuildLayout() {
  auto action = [this](const char* name, const QString& caption) {
    auto* a = new QAction(caption, this);
    a->setObjectName(QLatin1String(name));
    addAction(a);
    return a;
  };
  Apply = action("Apply", QStringLiteral("&Apply"));
  Delete = action("Delete", QStringLiteral("&Delete"));
  Open = action("Open", QStringLiteral("&Open"));
  Revalue = action("Revalue", QStringLiteral("Revalue"));
  MakeActive = action("MakeActive", QStringLiteral("Make Active"));
  RefreshGrids = action("RefreshGrids", QStringLiteral("Refresh"));
  First = action("First", QStringLiteral("First"));
  Last = action("Last", QStringLiteral("Last"));
  Find = action("Find", QStringLiteral("Find"));
  Find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  Find->setShortcutContext(Qt::WindowShortcut);

  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ToolBar->addActions({RefreshGrids, First, Last, Find});

  // Left: the filter and the properties.
  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* properties = new QLabel(QStringLiteral("Properties:"), left);
  QFont bold = properties->font();
  bold.setBold(true);
  properties->setFont(bold);
  Filter = new QComboBox(left);
  Filter->setObjectName(QStringLiteral("Filter"));
  Filter->addItems(kquery::PropertyListQuery::FilterColumns());
  FilterValue = new QComboBox(left);
  FilterValue->setObjectName(QStringLiteral("FilterValue"));
  FilterValue->setEditable(true);
  FilterValue->setInsertPolicy(QComboBox::NoInsert);
  FilterValue->setEnabled(false);
  auto* filterForm = new QFormLayout;
  filterForm->addRow(QStringLiteral("Filter:"), Filter);
  filterForm->addRow(QStringLiteral("Value:"), FilterValue);
  tvProperties = new QTableView(left);
  tvProperties->setObjectName(QStringLiteral("tvProperties"));
  StyleGrid(tvProperties);
  m_propertyModel = new TDatasetModel(dsProperty);
  m_propertyModel->SetColumns({{QStringLiteral("Name"), QString(), QString()},
                               {QStringLiteral("Number"), QString(), QString()}});
  tvProperties->setModel(m_propertyModel);
  tvProperties->horizontalHeader()->setSectionsClickable(true);
  tvProperties->horizontalHeader()->setSortIndicatorShown(true);
  tvProperties->horizontalHeader()->setStretchLastSection(true);
  tvProperties->setColumnWidth(0, 178);
  tvProperties->setColumnWidth(1, 90);
  leftLayout->addWidget(properties);
  leftLayout->addLayout(filterForm);
  leftLayout->addWidget(tvProperties, 1);

  // Right: the revisions, the edit pages and the buttons.
  auto* right = new QWidget;
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  auto* revisions = new QLabel(QStringLiteral("Revisions:"), right);
  revisions->setFont(bold);
  tvValuations = new QTableView(right);
  tvValuations->setObjectName(QStringLiteral("tvValuations"));
  StyleGrid(tvValuations);
  m_valuationModel = new TDatasetModel(dsValuation);
  m_valuationModel->SetColumns(
      {{QStringLiteral("Revision"), QStringLiteral("Revision"), QString()},
       {QStringLiteral("User"), QStringLiteral("User"), QString()},
       {QStringLiteral("ModifiedDate"), QStringLiteral("Modified Date"), QString()},
       {QStringLiteral("ValuationDate"), QStringLiteral("Valuation Date"), QString()},
       {QStringLiteral("Priority"), QStringLiteral("Pri"), QString()}});
  tvValuations->setModel(m_valuationModel);
  tvValuations->setItemDelegate(new TActiveRevisionDelegate(*this));
  tvValuations->itemDelegate()->setParent(tvValuations);
  tvValuations->horizontalHeader()->setStretchLastSection(true);
  tvValuations->setContextMenuPolicy(Qt::ActionsContextMenu);
  tvValuations->addActions({MakeActive, Delete});

  Pages = new QTabWidget(right);
  Pages->setObjectName(QStringLiteral("Pages"));
  Pages->addTab(BuildPage({{"Name", "Name:"},
                           {"Number", "Number:"},
                           {"Address1", "Address:"},
                           {"Address2", ""},
                           {"Address3", "Town:"},
                           {"Address4", "County:"},
                           {"Postcode", "Postcode:"}}),
                QStringLiteral("Address"));
  Pages->addTab(BuildPage({{"Portfolio", "Portfolio:"},
                           {"Sector", "Sector:"},
                           {"Region", "Region:"},
                           {"Fund", "Fund:"}}),
                QStringLiteral("Portfolio"));
  Pages->addTab(BuildPage({{"Other", "IPD/Other:"},
                           {"Type", "Type:"},
                           {"ITPNo", "ITP No:"},
                           {"SubRegion", "Sub-Region:"},
                           {"SubSector", "Sub-Sector:"}}),
                QStringLiteral("Other"));
  auto* valuationPage = new QWidget;
  auto* valuationLayout = new QHBoxLayout(valuationPage);
  ValuationLabel = new QLabel(valuationPage);
  ValuationLabel->setObjectName(QStringLiteral("ValuationLabel"));
  ValuationLabel->setTextFormat(Qt::RichText);
  ValuationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  btnRevalue = new QPushButton(Revalue->text(), valuationPage);
  btnRevalue->setObjectName(QStringLiteral("btnRevalue"));
  // Never the window's default: the first button a dialog without one
  // focuses stays its default, and Enter in the filter would revalue again.
  btnRevalue->setAutoDefault(false);
  valuationLayout->addWidget(ValuationLabel, 1);
  valuationLayout->addWidget(btnRevalue, 0, Qt::AlignBottom);
  Pages->addTab(valuationPage, QStringLiteral("Valuation"));

  auto button = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, right);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
  };
  btnEdit = button("btnEdit", QStringLiteral("&Edit"));
  btnApply = button("btnApply", Apply->text());
  btnMakeActive = button("btnMakeActive", MakeActive->text());
  btnOpen = button("btnOpen", Open->text());
  btnClose = button("btnClose", QStringLiteral("Close"));
  btnDelete = button("btnDelete", Delete->text());
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btnEdit, btnApply, btnMakeActive, btnOpen, btnClose, btnDelete})
    buttons->addWidget(b);
  rightLayout->addWidget(revisions);
  rightLayout->addWidget(tvValuations, 1);
  rightLayout->addWidget(Pages);
  rightLayout->addLayout(buttons);

  auto* splitter = new QSplitter(this);
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({290, 470});
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(ToolBar);
  layout->addWidget(splitter);
}

void TDBDialogForm::ConnectControls() {
  // Buttons run their actions and follow their enabling and visibility.
  for (const auto& pair :
       {std::pair{btnApply, Apply}, std::pair{btnMakeActive, MakeActive}, std::pair{btnOpen, Open},
        std::pair{btnDelete, Delete}, std::pair{btnRevalue, Revalue}}) {
    QPushButton* b = pair.first;  // plain names: clang before 16 cannot capture structured bindings
    QAction* a = pair.second;
    connect(b, &QPushButton::clicked, a, &QAction::trigger);
    connect(a, &QAction::changed, b, [b, a] {
      b->setEnabled(a->isEnabled());
      b->setVisible(a->isVisible());
    });
  }
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnEdit, &QPushButton::clicked, this, [this] {
    if (EditingOn()) {
      MemTable.Cancel();
      SetEditing(false);
    } else {
      SetEditing(true);
    }
  });
  // Every action that reaches the database runs as one (Act).
  const auto acting = [this](void (TDBDialogForm::*slot)()) {
    return [this, slot] { Act([this, slot] { (this->*slot)(); }); };
  };
  connect(Apply, &QAction::triggered, this, acting(&TDBDialogForm::ApplyExecute));
  connect(Delete, &QAction::triggered, this, acting(&TDBDialogForm::DeleteExecute));
  connect(Open, &QAction::triggered, this, acting(&TDBDialogForm::AcceptSelection));
  connect(Revalue, &QAction::triggered, this, acting(&TDBDialogForm::RevalueExecute));
  connect(MakeActive, &QAction::triggered, this, acting(&TDBDialogForm::MakeActiveExecute));
  connect(RefreshGrids, &QAction::triggered, this, acting(&TDBDialogForm::RefreshQueries));
  connect(First, &QAction::triggered, this, [this] {
    Act([this] {
      THourglass busy;
      if (qryProperty.Active()) qryProperty.First();
    });
  });
  connect(Last, &QAction::triggered, this, [this] {
    Act([this] {
      THourglass busy;
      if (qryProperty.Active()) qryProperty.Last();
    });
  });
  connect(Find, &QAction::triggered, this, acting(&TDBDialogForm::FindExecute));

  // The filter: a new column refreshes at once, a value on Enter or when
  // one is chosen from its list.
  connect(Filter, &QComboBox::currentIndexChanged, this, [this] {
    Act([this] {
      FilterChanged();
      RefreshQueries();
    });
  });
  connect(FilterValue->lineEdit(), &QLineEdit::returnPressed, this, acting(&TDBDialogForm::RefreshQueries));
  connect(FilterValue, &QComboBox::activated, this, acting(&TDBDialogForm::RefreshQueries));

  // The grids and their datasets follow each other.
  connect(tvProperties->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { Act([this, section] { HeaderClicked(section); }); });
  auto follow = [this](QTableView* view, TDatasetModel* model) {
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, view, model](const QModelIndex& current) {
              if (m_selecting || !current.isValid()) return;
              const int row = current.row();
              Act([model, row] { model->SetCurrentRow(row); });
              // The grid shows the row the dataset stands on, moved or not.
              ShowCurrentRow(view, model);
            });
    connect(model, &TDatasetModel::CurrentRowChanged, this,
            [this, view, model](int) { ShowCurrentRow(view, model); });
  };
  follow(tvProperties, m_propertyModel);
  follow(tvValuations, m_valuationModel);
  connect(tvProperties, &QTableView::doubleClicked, this, acting(&TDBDialogForm::AcceptSelection));

  m_propertyLink.onActiveChanged = [this] { PropertyScrolled(); };
  m_propertyLink.onDataSetChanged = [this] { PropertyScrolled(); };
  m_propertyLink.onScrolled = [this] { PropertyScrolled(); };
  m_propertyLink.SetDataSource(&dsProperty);
  m_valuationLink.onActiveChanged = [this] { UpdateValuationLabel(); };
  m_valuationLink.onDataSetChanged = [this] { UpdateValuationLabel(); };
  m_valuationLink.onScrolled = [this] { UpdateValuationLabel(); };
  m_valuationLink.SetDataSource(&dsValuation);

  // The edit panel writes into the memory table as the user types.
  for (auto it = Edits.begin(); it != Edits.end(); ++it) {
    const QString field = it.key();
    connect(it.value(), &QLineEdit::textEdited, this,
            [this, field](const QString& t) { EditTyped(field, t); });
  }
  for (auto it = Lookups.begin(); it != Lookups.end(); ++it) {
    const QString field = it.key();
    QComboBox* combo = it.value();
    connect(combo->lineEdit(), &QLineEdit::textEdited, this,
            [this, field](const QString& t) { EditTyped(field, t); });
    connect(combo, &QComboBox::textActivated, this,
            [this, field](const QString& t) { EditTyped(field, t); });
  }
  connect(&MemTable, &TMemRecord::Changed, this, [this] {
    ShowMemTable();
    Apply->setEnabled(MemTable.Editing());
  });
}

void TDBDialogForm::ShowCurrentRow(QTableView* view, TDatasetModel* model) {
  const int row = model->CurrentRow();
  if (row >= 0 && view->currentIndex().row() == row) return;
  m_selecting = true;
  if (row >= 0)
    view->setCurrentIndex(model->index(row, 0));
  else
    view->clearSelection();
  m_selecting = false;
}

bool TDBDialogForm::Act(const std::function<void()>& action) {
  // The rows shown now, to stand on again when a connection made again
  // (which closes every dataset) leaves the lists to be read anew.
  if (qryProperty.Active() && !m_pending) m_pending = {PropertyID(), SelectedValuationID()};
  const bool done = m_data.RunAction([&] {
    if (!qryProperty.Active()) RefreshQueries();  // at m_pending
    m_pending.reset();
    action();
  });
  if (qryProperty.Active()) {
    m_pending.reset();
  } else {
    // Closed with a connection that could not be made again, the lists may
    // not have said so to their grids: no row is shown that cannot be
    // selected. The next action reads them at m_pending.
    m_propertyModel->Reload();
    m_valuationModel->Reload();
    PropertyScrolled();
  }
  UpdateButtons();
  return done;
}

// ---------------------------------------------------------------------------
// Interfaces

bool TDBDialogForm::Execute() {
  RefreshAll();
  if (qryProperty.Active() && !qryProperty.IsEmpty())
    return Prompt().Exec(*this) == QDialog::Accepted;
  ShowInformation(QStringLiteral("No properties found."));
  return false;
}

void TDBDialogForm::ShowAll() {
  // The lists are read by Execute, which follows.
  {
    const QSignalBlocker block(Filter);
    Filter->setCurrentIndex(0);
  }
  FilterChanged();
}

void TDBDialogForm::FilterByName(const QString& text) {
  {
    const QSignalBlocker block(Filter);
    Filter->setCurrentIndex(1);
  }
  FilterChanged();
  FilterValue->setEditText(text);
}

void TDBDialogForm::FilterByNumber(const QString& text) {
  {
    const QSignalBlocker block(Filter);
    Filter->setCurrentIndex(2);
  }
  FilterChanged();
  FilterValue->setEditText(text);
}

int TDBDialogForm::SelectedValuationID() const {
  auto& q = const_cast<TzrQuery&>(qryValuation);
  if (!q.Active() || q.IsEmpty()) return 0;
  return int(q.FieldByName("ID").AsInteger());
}

int TDBDialogForm::PropertyID() const {
  auto& q = const_cast<TzrQuery&>(qryProperty);
  if (!q.Active() || q.IsEmpty()) return 0;
  return int(q.FieldByName("ID").AsInteger());
}

void TDBDialogForm::RefreshAndLocate(int propertyID, int valuationID) {
  // Each list is reopened and moved with its controls off, the revisions
  // closed while the properties move: each grid reads its rows once, and
  // the revisions are read once, for the property found.
  qryValuation.Close();
  bool found = false;
  m_pending.reset();
  WithControlsDisabled({&qryProperty}, [&] {
    qryProperty.Close();
    qryProperty.Open();
    found = qryProperty.Locate("ID", {int64_t(propertyID)}, 0);
  });
  WithControlsDisabled({&qryValuation}, [&] {
    qryValuation.Open();
    if (found) qryValuation.Locate("ID", {int64_t(valuationID)}, 0);
  });
  UpdateButtons();
}

void TDBDialogForm::ShowStored(int propertyID, int valuationID) {
  // Hidden, the browser reads its lists when it next shows (Execute reads
  // them all anyway): it then moves to what was stored.
  if (!isVisible()) {
    m_pending = {propertyID, valuationID};
    return;
  }
  try {
    RefreshAndLocate(propertyID, valuationID);
  } catch (const std::exception& e) {
    if (!IsConnectionLost(e)) throw;
    m_data.ConnectionLost();
  }
}

bool TDBDialogForm::ReadAgain(int propertyID, int valuationID) {
  // A connection lost again while the lists are read is made once more:
  // the write's end was told, and the lists must show what it left. One
  // that a wait lost by running out (or Cancel) is not: the browser closes,
  // and the next action connects again.
  if (m_data.LoggedOut()) return false;  // the database went with the login
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A connection that carried the write just now needs no test first: a
    // loss meets the reads below, and the next attempt connects again.
    if (m_data.LostByWaitEnd() || (m_data.ConnectionIsLost() && !m_data.EnsureConnected())) return false;
    try {
      THourglass busy;
      qryValuation.Close();
      RebuildPropertyQuery(propertyID);
      RebuildValuationQuery(valuationID);
      UpdateButtons();
      return true;
    } catch (const std::exception& e) {
      if (!IsConnectionLost(e)) throw;
      m_data.ConnectionLost();
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The lists

void TDBDialogForm::RefreshAll() {
  THourglass busy;
  RefreshQueries();
  m_data.LookupData().ReadListValues();
  LoadLookupLists();
  UpdateButtons();
}

void TDBDialogForm::RefreshQueries() {
  THourglass busy;
  // Reopening the properties moves their detail to its first row. A save
  // made while the browser was hidden names the rows to move to.
  const int property = m_pending ? m_pending->first : PropertyID();
  const int revision = m_pending ? m_pending->second : SelectedValuationID();
  // The revisions are read again once, at the end: closed meanwhile, they
  // do not follow each step of the properties' reopening.
  qryValuation.Close();
  RebuildPropertyQuery(property);
  RebuildValuationQuery(revision);
  m_pending.reset();
}

void TDBDialogForm::RebuildPropertyQuery(int64_t id) {
  WithControlsDisabled({&qryProperty}, [&] {
    qryProperty.Close();
    m_list.SetFilter(Filter->currentText(),
                     FilterValue->isEnabled() ? FilterValue->currentText() : QString());
    m_list.SetSort(m_sort);
    const kquery::RenderedFilter built = m_list.Build();
    qryProperty.SetSQL(built.sql.toStdString());
    kquery::BindFilterParams(qryProperty.Params(), built.params);
    qryProperty.Open();
    if (id != 0) qryProperty.Locate("ID", {id}, 0);
  });
}

void TDBDialogForm::RebuildValuationQuery(int64_t id) {
  if (!qryProperty.Active() || qryProperty.IsEmpty()) {
    qryValuation.Close();
    return;
  }
  WithControlsDisabled({&qryValuation}, [&] {
    qryValuation.Close();
    qryValuation.SetSQL(kValuationSql);
    qryValuation.Open();
    if (id != 0) qryValuation.Locate("ID", {id}, 0);
  });
}

void TDBDialogForm::HeaderClicked(int section) {
  const QString field = section == 0 ? QStringLiteral("Name") : QStringLiteral("Number");
  const bool add = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
  std::vector<SortColumn> sort = m_sort;
  auto it =
      std::find_if(sort.begin(), sort.end(), [&](const SortColumn& c) { return c.field == field; });
  if (add) {
    if (it != sort.end())
      it->descending = !it->descending;
    else
      sort.push_back({field, false});
  } else {
    const bool descending = sort.size() == 1 && it != sort.end() && !it->descending;
    sort = {{field, descending}};
  }
  SetSort(std::move(sort));
}

void TDBDialogForm::SetSort(std::vector<SortColumn> sort) {
  m_list.SetSort(sort);  // refuses a column the grid lacks
  m_sort = std::move(sort);
  ShowSortIndicator();
  RebuildPropertyQuery(m_pending ? m_pending->first : PropertyID());
}

void TDBDialogForm::ShowSortIndicator() {
  QHeaderView* h = tvProperties->horizontalHeader();
  if (m_sort.empty()) {
    h->setSortIndicator(-1, Qt::AscendingOrder);
    return;
  }
  h->setSortIndicator(m_sort.front().field == QLatin1String("Name") ? 0 : 1,
                      m_sort.front().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TDBDialogForm::FilterChanged() {
  const QString column = Filter->currentText();
  const QSignalBlocker block(FilterValue);
  FilterValue->clear();
  FilterValue->setEnabled(Filter->currentIndex() > 0);
  if (!kquery::PropertyListQuery::FilterHasValueList(column)) return;
  qryFilter.Close();
  qryFilter.SetSQL(kquery::PropertyListQuery::DistinctValuesSql(column).toStdString());
  qryFilter.Open();
  QStringList values;
  for (qryFilter.First(); !qryFilter.Eof(); qryFilter.Next()) {
    const QString v = db::Text(qryFilter.Fields(0)).trimmed();
    if (!v.isEmpty()) values << v;
  }
  qryFilter.Close();
  FilterValue->addItems(values);
  FilterValue->setEditText(QString());
}

void TDBDialogForm::UpdateButtons() {
  const bool any = qryProperty.Active() && !qryProperty.IsEmpty();
  MemTable.SetReadOnly(!any);
  for (QAction* a : {Apply, Open, Delete, Revalue}) a->setEnabled(any);
  Apply->setEnabled(any && MemTable.Editing());
  Revalue->setVisible(m_data.Holds(TMainData::Right::Administer));
}

// ---------------------------------------------------------------------------
// The edit panel

bool TDBDialogForm::EditingOn() const { return Edits.value(QStringLiteral("Name"))->isEnabled(); }

void TDBDialogForm::SetEditing(bool on) {
  btnEdit->setText(on ? QStringLiteral("Cancel") : QStringLiteral("Edit"));
  for (QLineEdit* e : Edits) e->setEnabled(on);
  for (QComboBox* c : Lookups) c->setEnabled(on);
}

void TDBDialogForm::PropertyScrolled() {
  if (qryProperty.Active() && !qryProperty.IsEmpty()) {
    MemTable.SetReadOnly(false);
    m_data.CopyRowToMemData(qryProperty, MemTable);
  } else {
    MemTable.SetReadOnly(false);
    MemTable.Edit();
    for (const QString& f : MemTable.FieldNames()) MemTable.SetText(f, QString());
    MemTable.Post();
    MemTable.SetReadOnly(true);
  }
  SetEditing(false);
  UpdateValuationLabel();
}

void TDBDialogForm::ShowMemTable() {
  m_showing = true;
  for (auto it = Edits.begin(); it != Edits.end(); ++it)
    if (it.value()->text() != MemTable.Text(it.key())) it.value()->setText(MemTable.Text(it.key()));
  for (auto it = Lookups.begin(); it != Lookups.end(); ++it)
    if (it.value()->currentText() != MemTable.Text(it.key()))
      it.value()->setEditText(MemTable.Text(it.key()));
  m_showing = false;
}

void TDBDialogForm::EditTyped(const QString& field, const QString& text) {
  if (m_showing) return;
  try {
    MemTable.Edit();
    MemTable.SetText(field, text);
  } catch (const std::exception& e) {
    Prompt().Message(MsgKind::Error, QString(), QString::fromLocal8Bit(e.what()));
    ShowMemTable();
  }
}

void TDBDialogForm::LoadLookupLists() {
  for (auto it = Lookups.begin(); it != Lookups.end(); ++it) {
    const QStringList values = m_data.LookupData().ListValues(it.key());
    QComboBox* combo = it.value();
    m_showing = true;
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(values);
    combo->setEditText(text);
    m_showing = false;
  }
}

void TDBDialogForm::UpdateValuationLabel() {
  if (!qryValuation.Active() || qryValuation.IsEmpty()) {
    ValuationLabel->clear();
    return;
  }
  QString html = QString::fromLatin1(kValuationTemplate);
  qsizetype at = 0;
  while ((at = html.indexOf(QLatin1String("<#"), at)) >= 0) {
    const qsizetype end = html.indexOf(QLatin1Char('>'), at);
    if (end < 0) break;
    const QString name = html.mid(at + 2, end - at - 2);
    const TField& f = qryValuation.FieldByName(db::ToEngine(name));
    const QString pattern = TValuationData::DisplayFormat(name);
    const QString text = f.IsNull()          ? QString()
                         : pattern.isEmpty() ? db::Text(f)
                                             : FormatPattern(f.AsFloat(), pattern);
    html.replace(at, end - at + 1, text.toHtmlEscaped());
    at += text.toHtmlEscaped().size();
  }
  ValuationLabel->setText(html);
}

bool TDBDialogForm::IsActiveRevisionCell(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != m_valuationModel) return false;
  if (m_valuationModel->headerData(index.column(), Qt::Horizontal).toString() !=
      QLatin1String("Revision"))
    return false;
  const QString text = index.data().toString();
  auto& q = const_cast<TzrQuery&>(qryProperty);
  if (text.isEmpty() || !q.Active() || q.IsEmpty()) return false;
  return text == db::Text(q, "ActiveRevision");
}

// ---------------------------------------------------------------------------
// Actions

void TDBDialogForm::ApplyExecute() {
  if (!MemTable.Editing() || !Confirmed(QStringLiteral("Apply changes?"), Ask::Ordinary)) return;
  const int id = PropertyID();
  const QString name = MemTable.Text(QStringLiteral("Name")).trimmed();
  const QString number = MemTable.Text(QStringLiteral("Number")).trimmed();
  if (name.isEmpty()) {
    MemTable.Cancel();
    ShowInformation(QStringLiteral("Name must be specified."));
    return;
  }
  // A text the database cannot hold whole is refused before anything is
  // written, and so is a changed text longer than the valuation's field
  // (each save of a revision copies the row into the valuation); the
  // typing stays in the panel to be mended.
  for (const TMemRecord::FieldDef& f : MemTable.Fields()) {
    const QString text = MemTable.Text(f.name);
    QString said = db::CodePageRefusal(FieldCaption(f.name), text);
    if (said.isEmpty() && text != db::Text(qryProperty, f.name.toLatin1().constData()))
      said = TPropertyData::RecordLengthRefusal(FieldCaption(f.name), f.name, text);
    if (said.isEmpty()) continue;
    ShowInformation(said);
    if (QWidget* edit = findChild<QWidget*>(f.name)) {
      for (int i = 0; i < Pages->count(); ++i)
        if (Pages->widget(i)->isAncestorOf(edit)) Pages->setCurrentIndex(i);
      edit->setFocus();
    }
    return;
  }
  QString refusal;
  {
    THourglass busy;
    TzrTable& table = m_data.PropertyData().Table;
    if (table.Locate("ID", {int64_t(id)}, 0)) {
      // The name and number are tested inside the transaction that writes
      // the row, so another user's change cannot slip in between.
      const bool written = m_data.CopyMemDataToTable(table, MemTable, [&] {
        if (m_data.PropertyData().ValueUsedByOther(id, QStringLiteral("Name"), name))
          refusal = QStringLiteral("Property with that name already exists.");
        else if (!number.isEmpty() &&
                 m_data.PropertyData().ValueUsedByOther(id, QStringLiteral("Number"), number))
          refusal = QStringLiteral("Property with that number already exists.");
        return refusal.isEmpty();
      });
      if (written) {
        TLookupData& lookup = m_data.LookupData();
        TTransaction t(m_data.Database(), {&lookup.Table});
        for (const char* list : {"Portfolio", "Sector", "Region", "Other", "Fund", "ITPNo", "Type",
                                 "SubRegion", "SubSector"})
          lookup.AddLookupValue(QLatin1String(list), MemTable.Text(QLatin1String(list)));
        t.Commit();
        lookup.ReadListValues();
        LoadLookupLists();
        RefreshQueries();
      }
    }
  }
  if (!refusal.isEmpty()) {
    // The row's values back in the panel; editing stays on.
    if (qryProperty.Active() && !qryProperty.IsEmpty())
      m_data.CopyRowToMemData(qryProperty, MemTable);
    ShowInformation(refusal);
    return;
  }
  SetEditing(false);
}

void TDBDialogForm::AcceptSelection() {
  if (!qryProperty.Active() || qryProperty.IsEmpty()) {
    ShowInformation(QStringLiteral("No properties found."));
    return;
  }
  if (!qryValuation.Active() || qryValuation.IsEmpty()) {
    ShowInformation(QStringLiteral("Property has no revisions."));
    return;
  }
  accept();
}

void TDBDialogForm::MakeActiveExecute() {
  const int propertyID = PropertyID();
  const int valuationID = SelectedValuationID();
  if (valuationID == 0 || propertyID == 0) {
    ShowInformation(QStringLiteral("Property has no revisions."));
    return;
  }
  const int revision = int(qryValuation.FieldByName("Revision").AsInteger());
  if (qryProperty.FieldByName("ActiveRevision").AsInteger() == revision) {
    ShowInformation(QStringLiteral("This is the active revision already."));
    return;
  }
  if (!Confirmed(QStringLiteral("Make this valuation the active revision?"), Ask::Destructive)) return;
  // Told as it ended: a connection lost before the commit went out changes
  // nothing (the server rolls the transaction back with the session); one
  // lost with the commit sent and unanswered may have made it; once the
  // commit is answered it is made, whatever becomes of the connection.
  // The lists are read again either way, and show which revision is
  // active, so that a second try after "not known" finds it made.
  m_data.TellEnd(
      [&] {
        if (!m_data.MayNow(TMainData::Right::Change)) return;
        TzrTable& table = m_data.PropertyData().Table;
        if (!table.Locate("ID", {int64_t(propertyID)}, 0)) return;
        TTransaction t(m_data.Database(), {&table}, TTransaction::Durability::FailSafe);
        table.Edit();
        table.FieldByName("ActiveRevision").SetAsInteger(revision);
        table.Post();
        t.Commit();
      },
      LostDuring::NothingStored);
  // A user deleted meanwhile was logged out: ReadAgain refuses, and the
  // browser goes with the database.
  if (!ReadAgain(propertyID, valuationID)) {
    reject();
    return;
  }
  tvValuations->viewport()->update();
}

void TDBDialogForm::RevalueExecute() {
  if (!Confirmed(QStringLiteral("Revalue revision?"), Ask::Destructive)) return;
  const int propertyID = PropertyID();
  const int valuationID = SelectedValuationID();
  {
    THourglass busy;
    m_data.RevalueRevision(valuationID);
  }
  // Its end is told by the revalue; the lists, left as they were, are read
  // again over a new connection when it went meanwhile.
  if ((m_data.ConnectionIsLost() || m_data.LoggedOut()) && !ReadAgain(propertyID, valuationID))
    reject();
}

void TDBDialogForm::DeleteExecute() {
  if (!Confirmed(QStringLiteral("Delete revision?"), Ask::Destructive)) return;
  const int propertyID = PropertyID();
  m_data.DeleteRevision(SelectedValuationID());
  // The delete told what it knows; the list is read again, over a
  // connection made again when it went during or right after the delete.
  if (!ReadAgain(propertyID, 0)) {
    reject();
    return;
  }
  if (!qryProperty.Active() || qryProperty.IsEmpty()) reject();
}

void TDBDialogForm::FindExecute() {
  TDBFindForm find(this);
  if (Prompt().Exec(find) != QDialog::Accepted) return;
  const QString name = find.FindName()->text().trimmed();
  const QString number = find.FindNumber()->text().trimmed();
  bool found = false;
  {
    THourglass busy;
    if (!name.isEmpty())
      found = FindProperty(QStringLiteral("Name"), name);
    else if (!number.isEmpty())
      found = FindProperty(QStringLiteral("Number"), number);
    else {
      ShowInformation(QStringLiteral("Nothing specified to find."));
      return;
    }
  }
  if (!found) ShowInformation(QStringLiteral("Not found."));
}

bool TDBDialogForm::FindProperty(const QString& column, const QString& text) {
  if (!qryProperty.Active()) return false;
  if (!text.startsWith(QLatin1Char('$')))
    return qryProperty.Locate(db::ToEngine(column), {db::ToEngine(text)},
                              loCaseInsensitive | loPartialKey);
  const kquery::RenderedFilter built =
      kquery::PropertyListQuery::ContainsSql(column, text.mid(1).toLower());
  TzrQuery find;
  db::Bind(find, m_data.Database(), "qryFindProperty", built.sql.toStdString());
  kquery::BindFilterParams(find.Params(), built.params);
  find.Open();
  const bool any = !find.IsEmpty();
  const int64_t id = any ? find.FieldByName("ID").AsInteger() : 0;
  find.Close();
  return any && qryProperty.Locate("ID", {id}, 0);
}
