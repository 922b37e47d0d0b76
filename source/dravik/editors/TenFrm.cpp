/*
 * Edits one Tenant record in a dialog of six tabs and shows what the calculation engine makes of
 * it before anything is saved. LoadFields fills the boxes and grids, and SaveFields writes them to
 * whichever record it is given: besides saving, it fills the temporary records behind the previews
 * and behind the test for unsaved changes. Rent, ERV and gearing are the shared inputs of the
 * overrented rules and of the rental profile's amount check. The areas grid and its totals live in
 * a TTenantAreas object, which the form calls after edits and row operations. Opening the
 * Advanced, Chart or Projected Valuation tab runs the engine again on the current contents of the
 * boxes.
 */
#include "TenFrm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

#include "ChartWidget.h"
#include "DateText.h"
#include "FieldEdits.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "NumberFormat.h"
#include "EditorHost.h"
#include "Prompter.h"
#include "RentPreview.h"
#include "RentStepText.h"
#include "TenantAreas.h"
#include "TextBoxes.h"

namespace {

const QString kTenantMoney = QStringLiteral("#,##0;(#,##0)");
// These six words go into m_keywords ahead of the amount words, and MakeTenantPage and
// ApplyKeyword split that list at index 6. Adding or removing a date word means changing the 6 in
// both.
const char* const kDateKeywords[] = {"rrd", "catchup", "breakthrough", "breakdate", "led", "relet"};
const char* const kAmountKeywords[] = {"current", "erv", "projerv"};

// A read-only box showing a date the engine works out.
QLineEdit* ShownDate(const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(QLatin1String(name));
  e->setReadOnly(true);
  return e;
}

TDateEdit* DateBox(const char* name) {
  auto* e = new TDateEdit;
  e->setObjectName(QLatin1String(name));
  return e;
}

TNumberEdit* Number(const char* name, const QString& display, const QString& edit) {
  auto* e = new TNumberEdit(display, edit);
  e->setObjectName(QLatin1String(name));
  return e;
}

QTableView* GridView(const char* name, TGridModel* model) {
  auto* view = new TGridView;
  view->setObjectName(QLatin1String(name));
  view->setModel(model);
  // The last column takes up the width left over, so the grid has no empty strip at its right
  // edge.
  view->horizontalHeader()->setStretchLastSection(true);
  // The areas' totals row reads this height back from its own header to work out how tall it must
  // be.
  view->verticalHeader()->setDefaultSectionSize(22);
  return view;
}

// Moves the Property table to its first record as a side effect. Gives null when the table has no
// record, so callers test the result before reading a field.
PDataSet* FirstProperty(TKelvo* kelvo) {
  PDataSet* p = kelvo->PropertyTable();
  if (p->RecordCount() <= 0) return nullptr;
  p->First();
  return p;
}

}  // namespace

TTenantForm::TTenantForm(TKelvo* valuation, QWidget* owner) : TTreeForm(valuation, owner) {
  setObjectName(QStringLiteral("TenantForm"));
  setWindowTitle(QStringLiteral("Tenant"));
  for (const char* k : kDateKeywords) m_keywords << QLatin1String(k);
  for (const char* k : kAmountKeywords) m_keywords << QLatin1String(k);
  // Has to exist before MakeAreasPage runs, which puts this object's grid model into its views.
  m_areas = std::make_unique<TTenantAreas>(this);

  m_pages = new QTabWidget(this);
  // PageChanged, showEvent and CheckRecord use the page constants as tab indexes, so the order of
  // the addTab calls has to agree with them.
  m_pages->addTab(MakeTenantPage(), QStringLiteral("Tenant"));
  m_pages->addTab(MakeAreasPage(), QStringLiteral("Areas"));
  m_notes2 = new TNotesEdit;
  m_notes2->setObjectName(QStringLiteral("Notes2"));
  BindTextBox(m_notes2, "Tenant", "Note", QStringLiteral("Notes"));
  m_notes2->setTabChangesFocus(true);  // Tab goes on to OK, as in every box
  m_pages->addTab(m_notes2, QStringLiteral("Notes"));
  m_pages->addTab(MakeAdvancedPage(), QStringLiteral("Advanced"));
  m_chart = new kchart::TChartWidget;
  m_chart->setObjectName(QStringLiteral("Chart"));
  kchart::TChart& chart = m_chart->Chart();
  // The chart and its two series are set up once here. ShowRentChart later replaces only the data
  // and finds the series again by the titles "Rent" and "ERV", so a title changed here must be
  // changed there too.
  chart.title = QStringLiteral("Rental Income");
  chart.valueFormat = [](double v) { return kelvo::FormatNumber(v, kTenantMoney); };
  kchart::TSeries& rent =
      chart.AddSeries(QStringLiteral("Rent"), kchart::SeriesKind::Bar, QColor(0, 128, 0));
  rent.showMarks = true;
  kchart::TSeries& erv =
      chart.AddSeries(QStringLiteral("ERV"), kchart::SeriesKind::Line, QColor(220, 0, 0));
  erv.showPoints = false;
  m_pages->addTab(m_chart, QStringLiteral("Chart"));
  m_pages->addTab(MakeProjectedPage(), QStringLiteral("Projected Valuation"));

  // Notes and Notes2 show the one field.
  connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
    // Setting the other box's text makes it emit textChanged in turn. Without the flag the change
    // would come straight back, and setPlainText would replace the text in the box being typed in
    // and lose the cursor position.
    if (m_syncingNotes) return;
    m_syncingNotes = true;
    m_notes2->setPlainText(m_notes->toPlainText());
    m_syncingNotes = false;
  });
  connect(m_notes2, &QPlainTextEdit::textChanged, this, [this] {
    if (m_syncingNotes) return;
    m_syncingNotes = true;
    m_notes->setPlainText(m_notes2->toPlainText());
    m_syncingNotes = false;
  });
  // Connected only now that every page exists: adding the first tab already changes the current
  // index, and PageChanged leads to previews that read widgets from several pages.
  connect(m_pages, &QTabWidget::currentChanged, this, &TTenantForm::PageChanged);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addWidget(MakeButtons());
  // Needs the delegate made by MakeTenantPage, since the names are handed to it.
  FillCaptypeList();
  UpdateBreakOption();
  m_pages->setCurrentIndex(TenantPage);
  m_name->setFocus();
  resize(760, 620);
}

// Defined here, where TTenantAreas is a complete type, as deleting the object held by m_areas
// requires.
TTenantForm::~TTenantForm() = default;

// The geared ERV serves as both the second and the third figure, as no projection is worked out
// here. A gearing of 90 and an ERV of 50,000 give 45,000 for both.
kelvo::TRentStepVariables TTenantForm::AmountVariables() {
  const double erv = m_gearing->Value() / 100.0 * m_omrv->Value();
  return {m_currentRent->Value(), erv, erv};
}

// The amounts are tested again although the grid checked them as they were typed: the rent, ERV or
// gearing may have changed since, and an expression that was finite then need not be now. Stops at
// the first failing step and returns false with that cell current.
bool TTenantForm::CheckRecord() {
  const kelvo::TRentStepVariables figures = AmountVariables();
  for (int row = 0; row < kProfileRows; ++row) {
    const QString amount = m_profile->Text(row, 1);
    const std::optional<double> value = kelvo::RentStepAmountValue(amount, figures);
    // A text loaded as the engine reads only part of it stays (the grid
    // keeps it too); a figure that is no number does not.
    if (!value || std::isfinite(*value)) continue;
    // The page is brought to the front first, because a widget on a hidden tab cannot take the
    // focus.
    m_pages->setCurrentIndex(TenantPage);
    m_profileView->setFocus();
    m_profileView->setCurrentIndex(m_profile->index(row, 1));
    Prompt().Message(MsgKind::Warning, QString(),
                     QStringLiteral("Rental profile step %1: ").arg(row + 1) +
                         kelvo::RentStepAmountProblem(amount, figures));
    return false;
  }
  return true;
}

// The boxes are created without a parent. Adding the two column layouts to the page's grid makes
// the page their owner, so they are deleted with it.
QWidget* TTenantForm::MakeTenantPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* left = new QFormLayout;
  m_name = NewTextBox("Name", "Tenant", "Name", QStringLiteral("Name"));
  m_number = NewTextBox("Number", "Tenant", "Number", QStringLiteral("Number"));
  m_address = NewTextBox("Address", "Tenant", "Remarks", QStringLiteral("Address"));
  m_currentRent = Number("CurrentRent", QStringLiteral(",0"), QStringLiteral(",0"));
  m_omrv = Number("OMRV", QStringLiteral(",0"), QStringLiteral(",0"));
  m_overrented = new QCheckBox(QStringLiteral("Overrented"));
  m_overrented->setObjectName(QStringLiteral("Overrented"));
  m_upwardsOnly = new QCheckBox(QStringLiteral("Upwards Only"));
  m_upwardsOnly->setObjectName(QStringLiteral("UpwardsOnly"));
  left->addRow(QStringLiteral("Name:"), m_name);
  left->addRow(QStringLiteral("Number:"), m_number);
  left->addRow(QStringLiteral("Address:"), m_address);
  left->addRow(QStringLiteral("Current Rent:"), m_currentRent);
  left->addRow(QStringLiteral("ERV:"), m_omrv);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(m_overrented);
  boxes->addWidget(m_upwardsOnly);
  left->addRow(boxes);
  m_startDate = DateBox("StartDate");
  m_reviewDate = DateBox("ReviewDate");
  m_expiryDate = DateBox("ExpiryDate");
  m_reletDate = DateBox("ReletDate");
  m_breakDate = DateBox("BreakDate");
  left->addRow(QStringLiteral("Start Date:"), m_startDate);
  left->addRow(QStringLiteral("Review Date:"), m_reviewDate);
  left->addRow(QStringLiteral("Expiry Date:"), m_expiryDate);
  left->addRow(QStringLiteral("Re-let Date:"), m_reletDate);
  left->addRow(QStringLiteral("Break Date:"), m_breakDate);
  m_breakOption = new QComboBox;
  m_breakOption->setObjectName(QStringLiteral("BreakOption"));
  // The position in this list is the stored value: 0 tenant, 1 landlord, 2 both. Reordering the
  // items would change the meaning of saved records.
  m_breakOption->addItems(
      {QStringLiteral("Tenant"), QStringLiteral("Landlord"), QStringLiteral("Both")});
  // Starts with nothing chosen, which SaveFields stores as -1.
  m_breakOption->setCurrentIndex(-1);
  left->addRow(QStringLiteral("Break Option:"), m_breakOption);
  m_gearing = Number("Gearing", QStringLiteral("0.000%"), QStringLiteral("0.000"));
  m_growthRate = Number("GrowthRate", QStringLiteral("0.000%"), QStringLiteral("0.000"));
  left->addRow(QStringLiteral("Gearing:"), m_gearing);
  left->addRow(QStringLiteral("Growth Rate:"), m_growthRate);
  m_frequency = new QSpinBox;
  m_frequency->setObjectName(QStringLiteral("Frequency"));
  // A QSpinBox clamps what it is given, so a stored frequency outside this range is shown, and
  // later saved, as the nearest limit.
  m_frequency->setRange(int(kReviewFrequencyRange.low), int(kReviewFrequencyRange.high));
  left->addRow(QStringLiteral("Rev Freq:"), m_frequency);
  m_activityCode = NewTextBox("ActivityCode", "Tenant", "ActivityCode", QStringLiteral("Activity Code"));
  left->addRow(QStringLiteral("Activity Code:"), m_activityCode);
  grid->addLayout(left, 0, 0, 2, 1);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Rental Profile:")));
  // A step the engine could not read is refused as it is typed: the engine
  // itself would take it as no date, or as part of an amount, without a word.
  TGridModel::ColumnSpec date = TextColumn(QStringLiteral("Date"), "Tenant", "Date1");
  date.check = [](int, const QString& typed) {
    return kelvo::IsRentStepDate(typed) ? QString() : QStringLiteral("Invalid date.");
  };
  TGridModel::ColumnSpec amount = TextColumn(QStringLiteral("Amount"), "Tenant", "Amount1");
  // So is an amount whose value is no finite figure with the tenant's rent
  // and ERV ("10^400"): the valuation would print blank values and a
  // made-up yield.
  amount.check = [this](int, const QString& typed) {
    // The figures are fetched at the moment of typing, so the check uses the rent, ERV and gearing
    // then in the boxes and not those from when the grid was made.
    return kelvo::RentStepAmountProblem(typed, AmountVariables());
  };
  m_profile = new TGridModel({date, amount}, kProfileRows, false, this);
  m_profile->foreground = [this](int row, int col) {
    // Keywords appear in blue to set them apart from plain dates and amounts. Case and surrounding
    // spaces do not matter, so " RRD " counts as well.
    return m_keywords.contains(m_profile->Text(row, col).trimmed().toLower()) ? QColor(Qt::blue)
                                                                              : QColor();
  };
  m_profile->tooltip = [this](int row, int col) { return ProfileHint(row, col); };
  m_profileView = GridView("Profile", m_profile);
  m_profileView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_profileView, &QWidget::customContextMenuRequested, this,
          &TTenantForm::ProfileContextMenu);
  m_datePopup = new QMenu(this);
  m_datePopup->setObjectName(QStringLiteral("DatePopup"));
  m_amountPopup = new QMenu(this);
  m_amountPopup->setObjectName(QStringLiteral("AmountPopup"));
  // Both menus are built alike: the keywords of their own column, then the row commands. Indexes 0
  // to 5 of m_keywords are for dates and the rest for amounts.
  for (QMenu* menu : {m_datePopup, m_amountPopup}) {
    const bool dates = menu == m_datePopup;
    for (const QString& k : dates ? m_keywords.mid(0, 6) : m_keywords.mid(6)) {
      // The keyword is captured by value, because k is a reference that ends with the loop while
      // the action lives as long as the menu.
      QAction* a = menu->addAction(k, this, [this, k] { ApplyKeyword(k); });
      a->setObjectName(k + "1");
    }
    menu->addSeparator();
    // The row is read when the command is chosen, not when the menu is built. ProfileContextMenu
    // has by then made the clicked cell the current one.
    menu->addAction(QStringLiteral("Insert Row"), this,
                    [this] { m_profile->InsertRow(m_profileView->currentIndex().row()); })
        ->setObjectName(QStringLiteral("InsertRow"));
    menu->addAction(QStringLiteral("Delete Row"), this,
                    [this] { m_profile->DeleteRow(m_profileView->currentIndex().row()); })
        ->setObjectName(QStringLiteral("DeleteRow"));
  }
  right->addWidget(m_profileView);
  TGridModel::ColumnSpec share{QStringLiteral("Percentage"), true, QStringLiteral("%.3f%%")};
  share.range = kPercentRange;
  m_captypes = new TGridModel({TextColumn(QStringLiteral("Capitalisation Type"), "Tenant",
                                          "ActionName1"),
                               share},
                              kCaptypeRows, false, this);
  auto* captypesView = GridView("Captypes", m_captypes);
  // The delegate offers the known type names as a list in column 0. Its items are empty until
  // FillCaptypeList sets them.
  m_captypeDelegate = new TComboDelegate(captypesView);
  captypesView->setItemDelegateForColumn(0, m_captypeDelegate);
  captypesView->setColumnWidth(0, 200);
  connect(m_captypes, &TGridModel::CellEdited, this, &TTenantForm::CaptypeEdited);
  right->addWidget(captypesView);
  auto* voidRow = new QHBoxLayout;
  voidRow->addWidget(new QLabel(QStringLiteral("System Void Period:")));
  m_voidPeriod = new QLabel;
  m_voidPeriod->setObjectName(QStringLiteral("VoidPeriod"));
  voidRow->addWidget(m_voidPeriod);
  voidRow->addWidget(new QLabel(QStringLiteral("months")));
  auto* activate = new QPushButton(QStringLiteral("Activate Void"));
  activate->setObjectName(QStringLiteral("cmdActivateVoid"));
  // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a box could
  // press this one and overwrite the rental profile. The other buttons on these pages are treated
  // the same way.
  activate->setAutoDefault(false);
  connect(activate, &QPushButton::clicked, this, &TTenantForm::ActivateVoid);
  voidRow->addWidget(activate);
  right->addLayout(voidRow);
  m_notes = new TNotesEdit;
  m_notes->setObjectName(QStringLiteral("Notes"));
  BindTextBox(m_notes, "Tenant", "Note", QStringLiteral("Notes"));
  m_notes->setTabChangesFocus(true);
  m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_notes->setMaximumHeight(70);
  right->addWidget(m_notes);
  grid->addLayout(right, 0, 1, 2, 1);

  // The overrented rule waits until a box is left, as it may untick or tick the checkbox, which
  // would be confusing halfway through a number. The labels on the Areas page only repeat the
  // figures and so follow each change of value.
  connect(m_currentRent, &TNumberEdit::Left, this, &TTenantForm::UpdateOverrentedState);
  connect(m_omrv, &TNumberEdit::Left, this, &TTenantForm::UpdateOverrentedState);
  connect(m_currentRent, &TNumberEdit::ValueChanged, this, &TTenantForm::ShowAreaLabels);
  connect(m_omrv, &TNumberEdit::ValueChanged, this, &TTenantForm::ShowAreaLabels);
  // clicked is emitted for the user's clicks but not for setChecked, so UpdateOverrentedState has
  // to call UpdateOverrentedColour itself.
  connect(m_overrented, &QCheckBox::clicked, this, &TTenantForm::UpdateOverrentedColour);
  connect(m_breakDate, &TDateEdit::DateChanged, this, &TTenantForm::UpdateBreakOption);
  // Together with DateChanged this covers both a date that has been set and one still being typed,
  // so the break option is enabled as soon as the text shows a valid date.
  connect(m_breakDate, &QLineEdit::textChanged, this, &TTenantForm::UpdateBreakOption);
  return page;
}

QWidget* TTenantForm::MakeAreasPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  m_areasView = GridView("Areas", m_areas->Grid());
  m_areasView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_areasView, &QWidget::customContextMenuRequested, this, &TTenantForm::AreaMenu);
  connect(m_areas->Grid(), &TGridModel::CellEdited, this, &TTenantForm::AreaEdited);
  m_areaPopup = new QMenu(this);
  m_areaPopup->setObjectName(QStringLiteral("AreaPopup"));
  // Only needed while the menu is built: each action copies its zone, so the table may go out of
  // scope when the method returns.
  const struct {
    const char* name;
    const char* caption;
    TTenantAreas::Zone zone;
  } zones[] = {{"ZoneA", "Zone A", TTenantAreas::Zone::A},
               {"ZoneB", "Zone B", TTenantAreas::Zone::B},
               {"ZoneC", "Zone C", TTenantAreas::Zone::C},
               {"Remainder", "Remainder", TTenantAreas::Zone::Remainder}};
  for (const auto& z : zones) {
    const TTenantAreas::Zone zone = z.zone;
    m_areaPopup
        ->addAction(QLatin1String(z.caption), this,
                    [this, zone] {
                      const int row = m_areasView->currentIndex().row();
                      // The row may be -1 when no cell is current, and index kRows is the totals
                      // row, which cannot take a zone label.
                      if (row < 0 || row >= TTenantAreas::kRows) return;
                      const QString said = m_areas->SetZoneLabel(row, zone);
                      if (!said.isEmpty()) Prompt().Message(MsgKind::Warning, QString(), said);
                    })
        ->setObjectName(QLatin1String(z.name));
  }
  m_areaPopup->addSeparator();
  // One helper serves the three row commands, which differ only in the TGridModel method called.
  // The pointer to that method is captured by value in the action.
  auto rowAction = [this](const char* name, const char* caption, void (TGridModel::*op)(int)) {
    m_areaPopup
        ->addAction(QLatin1String(caption), this,
                    [this, op] {
                      (m_areas->Grid()->*op)(m_areasView->currentIndex().row());
                      // Moving, removing or copying a row changes what the columns add up to, so
                      // both sums are worked out before the totals are shown. LoadFields goes
                      // through the same three steps.
                      m_areas->SumAreas();
                      m_areas->SumAreaERV();
                      m_areas->ShowTotals();
                    })
        ->setObjectName(QLatin1String(name));
  };
  rowAction("AreaInsertRow", "Insert Row", &TGridModel::InsertRow);
  rowAction("AreaDeleteRow", "Delete Row", &TGridModel::DeleteRow);
  rowAction("AreaCopyRow", "Copy Row", &TGridModel::CopyRow);
  m_areaPopup->addSeparator();
  m_areaPopup->addAction(QStringLiteral("Remove Formula"))
      ->setObjectName(QStringLiteral("RemoveFormula"));
  auto* gridAndTotals = new QVBoxLayout;
  gridAndTotals->setSpacing(0);
  gridAndTotals->addWidget(m_areasView);
  // The totals row floats below the grid: a one-row view of the same model
  // whose columns follow the grid's.
  auto* footer = GridView("AreasFooter", m_areas->Grid());
  footer->horizontalHeader()->hide();
  footer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  footer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  footer->setFocusPolicy(Qt::NoFocus);
  footer->setSelectionMode(QAbstractItemView::NoSelection);
  // The model has one row more than kRows, the totals at index kRows. The footer hides rows 0 to
  // kRows - 1 and the grid above hides the last, so each row appears in exactly one of the two
  // views.
  for (int r = 0; r < TTenantAreas::kRows; ++r) footer->setRowHidden(r, true);
  m_areasView->setRowHidden(TTenantAreas::kRows, true);
  // Room for one row plus the frame at top and bottom: with a 22 pixel row and a 1 pixel frame, 22
  // + 2 * 1 = 24.
  footer->setFixedHeight(footer->verticalHeader()->defaultSectionSize() + 2 * footer->frameWidth());
  // Both row headers get the same width; otherwise the footer's columns would start further left
  // or right than the grid's.
  m_areasView->verticalHeader()->setFixedWidth(40);
  footer->verticalHeader()->setFixedWidth(40);
  // Connected before the description column is widened below, so that this first width also
  // reaches the footer.
  connect(m_areasView->horizontalHeader(), &QHeaderView::sectionResized, footer,
          [footer](int column, int, int size) { footer->setColumnWidth(column, size); });
  // The footer's own scroll bar is hidden, yet still moves its columns, so a grid scrolled
  // sideways keeps its totals underneath.
  connect(m_areasView->horizontalScrollBar(), &QScrollBar::valueChanged,
          footer->horizontalScrollBar(), &QScrollBar::setValue);
  gridAndTotals->addWidget(footer);
  // The description shows a whole zone label with its formula.
  m_areasView->setColumnWidth(
      TTenantAreas::Description,
      m_areasView->fontMetrics().horizontalAdvance(QStringLiteral("Remainder{r/8}")) + 24);
  layout->addLayout(gridAndTotals);

  auto* bottom = new QHBoxLayout;
  m_void = new QCheckBox(QStringLiteral("Void"));
  m_void->setObjectName(QStringLiteral("Void"));
  bottom->addWidget(m_void);
  bottom->addWidget(new QLabel(QStringLiteral("Current:")));
  m_currentLabel = new QLabel;
  m_currentLabel->setObjectName(QStringLiteral("CurrentLabel"));
  bottom->addWidget(m_currentLabel);
  bottom->addWidget(new QLabel(QStringLiteral("ERV:")));
  m_omrvLabel = new QLabel;
  m_omrvLabel->setObjectName(QStringLiteral("OMRVLabel"));
  bottom->addWidget(m_omrvLabel);
  bottom->addStretch();
  auto* update = new QPushButton(QStringLiteral("Update ERV"));
  update->setObjectName(QStringLiteral("cmdUpdateOMRV"));
  update->setAutoDefault(false);
  connect(update, &QPushButton::clicked, this, &TTenantForm::UpdateERVFromAreas);
  bottom->addWidget(update);
  layout->addLayout(bottom);
  layout->addWidget(
      new QLabel(QStringLiteral("Prefix description with # for service charge/void costs")));
  return page;
}

QWidget* TTenantForm::MakeAdvancedPage() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Term:")));
  m_term = new QSpinBox;
  m_term->setObjectName(QStringLiteral("Term"));
  m_term->setRange(0, 100);
  // The term is passed to the engine by every preview, so it also governs the profile hints, the
  // chart and the projected page. Changing it does not start a calculation by itself.
  m_term->setValue(20);
  top->addWidget(m_term);
  top->addWidget(new QLabel(QStringLiteral("years")));
  auto* options = new QGroupBox(QStringLiteral("Options"));
  auto* optLayout = new QHBoxLayout(options);
  m_monthly = new QRadioButton(QStringLiteral("Monthly"));
  m_monthly->setObjectName(QStringLiteral("btnMonthly"));
  m_annually = new QRadioButton(QStringLiteral("Annually"));
  m_annually->setObjectName(QStringLiteral("btnAnnually"));
  // The two radio buttons become children of the options box through its layout, which makes them
  // exclusive; ShowRentalGrowth therefore tests only this one.
  m_annually->setChecked(true);
  m_summary = new QCheckBox(QStringLiteral("Summary"));
  m_summary->setObjectName(QStringLiteral("btnSummary"));
  m_summary->setChecked(true);
  auto* recalc = new QPushButton(QStringLiteral("&Recalc"));
  recalc->setObjectName(QStringLiteral("btnRecalc"));
  recalc->setAutoDefault(false);
  optLayout->addWidget(m_monthly);
  optLayout->addWidget(m_annually);
  optLayout->addWidget(m_summary);
  optLayout->addWidget(recalc);
  top->addWidget(options);
  top->addStretch();
  layout->addLayout(top, 0, 0, 1, 2);
  // All four buttons lead to the same full recalculation: the choice of monthly, annual or summary
  // is applied while the table is being filled, not to a table already there.
  for (QAbstractButton* b :
       {static_cast<QAbstractButton*>(m_monthly), static_cast<QAbstractButton*>(m_annually),
        static_cast<QAbstractButton*>(m_summary), static_cast<QAbstractButton*>(recalc)})
    connect(b, &QAbstractButton::clicked, this, &TTenantForm::ShowRentalGrowth);
  m_rentalProfile =
      new TGridModel({{QStringLiteral("Date"), false}, {QStringLiteral("Amount"), false}},
                     kProfileRows, false, this);
  m_rentalProfile->SetReadOnly(true);
  layout->addWidget(GridView("RentalProfile", m_rentalProfile), 1, 0);
  // An empty grid to start with. ShowRentalGrowth replaces it with one sized to the months the
  // engine returns, which is why the view is kept in a member.
  m_rentalGrowth = new TGridModel({{QStringLiteral("Date"), false},
                                   {QStringLiteral("Amount"), false},
                                   {QStringLiteral("ERV"), false}},
                                  30, false, this);
  m_rentalGrowth->SetReadOnly(true);
  m_rentalGrowthView = GridView("RentalGrowth", m_rentalGrowth);
  layout->addWidget(m_rentalGrowthView, 1, 1);
  return page;
}

QWidget* TTenantForm::MakeProjectedPage() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);
  m_projProfile =
      new TGridModel({{QStringLiteral("Date"), false}, {QStringLiteral("Amount"), false}},
                     kProfileRows, false, this);
  m_projProfile->SetReadOnly(true);
  layout->addWidget(GridView("ProjProfile", m_projProfile), 0, 0, 3, 1);
  auto* form = new QFormLayout;
  m_projDate = ShownDate("ProjDate");
  m_previousReviewDate = ShownDate("PreviousReviewDate");
  form->addRow(QStringLiteral("Projected Date:"), m_projDate);
  form->addRow(QStringLiteral("Previous Review Date:"), m_previousReviewDate);
  layout->addLayout(form, 0, 1);
  auto* text = new QLabel(QStringLiteral(
      "<B>Passing rent</B> is (ERV) projected to <I>Previous Review Date</I>.<BR><BR>"
      "<B>ERV</B> is projected to <I>Projected Date</I>."));
  text->setWordWrap(true);
  layout->addWidget(text, 1, 1);
  layout->setRowStretch(2, 1);
  return page;
}

// ---------------------------------------------------------------------------
// Record

void TTenantForm::LoadFields(PDataSet* t) {
  using namespace fieldio;
  m_name->setText(Text(t, "Name"));
  m_number->setText(Text(t, "Number"));
  m_address->setText(Text(t, "Remarks"));
  m_currentRent->SetValue(Float(t, "CurrentRent"));
  m_omrv->SetValue(Float(t, "TotERV"));
  m_gearing->SetValue(Float(t, "Gearing"));
  m_growthRate->SetValue(Float(t, "GrowthRate"));
  m_overrented->setChecked(Bool(t, "Overrented"));
  m_upwardsOnly->setChecked(Bool(t, "UpwardsOnly"));
  m_frequency->setValue(Int(t, "Frequency"));
  const int breakOption = Int(t, "BreakOption");
  // A stored value outside 0 to 2 is shown as no choice, and is written back as -1 when the record
  // is saved.
  m_breakOption->setCurrentIndex(breakOption >= 0 && breakOption < 3 ? breakOption : -1);
  m_activityCode->setText(Text(t, "ActivityCode"));
  // Only this box is filled here; its textChanged handler carries the text to the box on the Notes
  // page.
  m_notes->setPlainText(Text(t, "Note"));
  m_void->setChecked(Bool(t, "Void"));
  const struct {
    TDateEdit* box;
    const char* field;
  } dates[] = {{m_startDate, "LeaseStartDate"},
               {m_reviewDate, "RentReviewDate"},
               {m_expiryDate, "LeaseExpiryDate"},
               {m_reletDate, "ReletDate"},
               {m_breakDate, "BreakDate"}};
  for (const auto& d : dates) LoadDateBox(t, QLatin1String(d.field), d.box);
  for (int r = 0; r < kCaptypeRows; ++r) {
    // Grid rows count from 0 but the numbered fields from 1, so row 0 belongs to ActionName1 and
    // ActionPerc1. The rental profile fields below are numbered the same way.
    const QString n = QString::number(r + 1);
    m_captypes->SetText(r, 0, Text(t, "ActionName" + n));
    const double perc = Float(t, "ActionPerc" + n);
    // A share of 0, as in an unused row, is not put into the grid.
    if (perc != 0) m_captypes->SetNumber(r, 1, perc);
  }
  for (int r = 0; r < kProfileRows; ++r) {
    const QString n = QString::number(r + 1);
    // Brought to the trimmed lower-case form of the keywords. showEvent records the form after
    // loading, so this tidying alone does not count as a change by the user.
    m_profile->SetText(r, 0, Text(t, "Date" + n).trimmed().toLower());
    m_profile->SetText(r, 1, Text(t, "Amount" + n).trimmed().toLower());
  }
  m_areas->Load(t);
  m_areas->SumAreas();
  m_areas->SumAreaERV();
  m_areas->ShowTotals();
  // Comes after the boxes are filled, because it compares rent, ERV and gearing. It may overrule
  // the Overrented tick loaded above: the tick is cleared when the rent does not exceed the geared
  // ERV.
  UpdateOverrentedState();
  UpdateOverrentedColour();
  UpdateBreakOption();
  ShowAreaLabels();
}

// Writes to the record it is given and leaves posting to the caller. FormValues and Preview rely
// on that: they pass a pending record that is thrown away afterwards.
void TTenantForm::SaveFields(PDataSet* t) {
  using namespace fieldio;
  SetText(t, "Name", m_name->text());
  SetText(t, "Number", m_number->text());
  SetText(t, "Remarks", m_address->text());
  SetFloat(t, "CurrentRent", m_currentRent->Value());
  SetFloat(t, "TotERV", m_omrv->Value());
  SetBool(t, "Overrented", m_overrented->isChecked());
  SetFloat(t, "Gearing", m_gearing->Value());
  SetFloat(t, "GrowthRate", m_growthRate->Value());
  SetInt(t, "Frequency", m_frequency->value());
  // One notes box is enough, since the constructor's handlers keep the two alike.
  SetText(t, "Note", m_notes->toPlainText());
  SetBool(t, "Void", m_void->isChecked());
  SetBool(t, "UpwardsOnly", m_upwardsOnly->isChecked());
  SetInt(t, "BreakOption", m_breakOption->currentIndex());
  SetText(t, "ActivityCode", m_activityCode->text());
  SaveDateBox(t, "LeaseStartDate", m_startDate);
  SaveDateBox(t, "RentReviewDate", m_reviewDate);
  SaveDateBox(t, "LeaseExpiryDate", m_expiryDate);
  SaveDateBox(t, "ReletDate", m_reletDate);
  SaveDateBox(t, "BreakDate", m_breakDate);
  for (int r = 0; r < kCaptypeRows; ++r) {
    const QString n = QString::number(r + 1);
    SetText(t, "ActionName" + n, m_captypes->Text(r, 0));
    SetFloat(t, "ActionPerc" + n, m_captypes->Number(r, 1));
  }
  for (int r = 0; r < kProfileRows; ++r) {
    const QString n = QString::number(r + 1);
    SetText(t, "Date" + n, m_profile->Text(r, 0));
    SetText(t, "Amount" + n, m_profile->Text(r, 1));
  }
  m_areas->Save(t);
}

void TTenantForm::SetName(const QString& name) { m_name->setText(name); }

// A new tenant pays the current rent from the first step and the ERV from the review date. A
// gearing of 100 makes the geared ERV equal to the ERV, and the first capitalisation row takes the
// whole 100 percent.
void TTenantForm::InitNewRecord() {
  m_profile->SetText(0, 1, QStringLiteral("current"));
  m_profile->SetText(1, 0, QStringLiteral("rrd"));
  m_profile->SetText(1, 1, QStringLiteral("erv"));
  m_gearing->SetValue(100);
  m_frequency->setValue(Defaults()->GetReviewFrequency());
  m_captypes->SetNumber(0, 1, 100.0);
}

// QDialog sends Escape and the window's close button here too, so every way of leaving without OK
// asks the same question. Nothing is asked when the tenant is unchanged.
void TTenantForm::reject() {
  RunAfterEdits(this);  // what a cell's edit left to show or ask comes before the question
  if (!Changed() ||
      Prompt().Question(QStringLiteral("Lose any changes to tenant?"), false, Ask::Destructive) == Answer::Yes)
    QDialog::reject();
}

// Collects the form as field values by writing it into a pending record and reading that back.
// Both sides of the comparison in Changed are made this way, so differences in how a box displays
// a value do not matter.
TRecordValues TTenantForm::FormValues() {
  PDataSet* table = m_kelvo->TenantTable();
  TTableStateGuard guard(table);  // discards the pending record on every path
  table->Insert();
  SaveFields(table);
  TRecordValues values;
  values.Read(table, "Tenant");
  return values;
}

bool TTenantForm::Changed() {
  // Before the dialog has been shown there is nothing to compare with, and the form is taken as
  // changed rather than risk losing something silently.
  if (m_shown.Empty()) return true;
  // Typed text is read when its box is left; reading it here would show a
  // bad number's former value before the user has answered.
  for (QLineEdit* box : findChildren<QLineEdit*>())
    if ((qobject_cast<TNumberEdit*>(box) || qobject_cast<TDateEdit*>(box)) && box->isModified())
      return true;
  // Reached only when no number or date box holds typed text that is still unread, so the values
  // compared here are the ones the user sees.
  return !TRecordValues::Differences(FormValues(), m_shown).isEmpty();
}

// Reads the settings of the valuation each time the dialog appears, then records the starting
// values. Spontaneous events, such as the window coming back from being minimised, do not record
// them again; otherwise edits made so far would pass as unchanged.
void TTenantForm::showEvent(QShowEvent* event) {
  TTreeForm::showEvent(event);
  PDataSet* p = FirstProperty(m_kelvo);
  // Bit 0 of the flags decides: a value of 5 shows the page and 4 hides it. Without a Property
  // record it is hidden as well.
  m_pages->setTabVisible(ProjectedPage, p && (fieldio::Int(p, "ProjectValuationFlags") & 1));
  m_voidPeriod->setText(QString::number(Defaults()->GetVoidPeriod()));
  // The tenant's own growth rate can be edited only under growth method 2; under another method,
  // or without a Property record, the box is disabled but keeps its value.
  m_growthRate->setEnabled(p && fieldio::Int(p, "GrowthMethod") == 2);
  m_name->setFocus();
  // The tenant as it opens (loaded, or a new tenant's defaults and name):
  // closing without OK asks only once it differs from this.
  if (!event->spontaneous()) m_shown = FormValues();
}

// ---------------------------------------------------------------------------
// Rules

double TTenantForm::GearedERV() { return m_gearing->Value() / 100 * m_omrv->Value(); }

// Overrented is possible only when the rent is above the geared ERV. With an ERV of 50,000 and a
// gearing of 100, a rent of 60,000 enables the box; at a gearing of 130 the limit is 65,000, so
// the box is cleared and disabled. Equal figures count as not overrented.
void TTenantForm::UpdateOverrentedState() {
  if (m_currentRent->Value() <= GearedERV()) {
    m_overrented->setEnabled(false);
    m_overrented->setChecked(false);
  } else {
    m_overrented->setEnabled(true);
    // The valuation's default can tick the box but does not untick it: with the default off, the
    // present state stays.
    if (Defaults()->GetOverrented()) m_overrented->setChecked(true);
  }
  UpdateOverrentedColour();
}

// The caption turns red when the rent exceeds the geared ERV but the box is not ticked. It takes
// no decision itself, so it can follow every click.
void TTenantForm::UpdateOverrentedColour() {
  QPalette palette = m_overrented->palette();
  const bool warn = m_currentRent->Value() > GearedERV() && !m_overrented->isChecked();
  // The normal colour comes from the application's palette, because the box's own palette may
  // still hold the red of an earlier call.
  palette.setColor(QPalette::WindowText,
                   warn ? QColor(Qt::red) : QApplication::palette().color(QPalette::WindowText));
  m_overrented->setPalette(palette);
}

void TTenantForm::UpdateBreakOption() {
  // Read without committing: this runs on every keystroke, and a commit
  // would take the half-typed date as invalid and empty the box.
  m_breakOption->setEnabled(m_breakDate->ShownDate().isValid());
}

void TTenantForm::ShowAreaLabels() {
  m_currentLabel->setText(kelvo::FormatNumber(m_currentRent->Value(), kTenantMoney));
  m_omrvLabel->setText(kelvo::FormatNumber(m_omrv->Value(), kTenantMoney));
}

void TTenantForm::ApplyKeyword(const QString& keyword) {
  const int row = m_profileView->currentIndex().row();
  // No cell is current, so there is no row to write to.
  if (row < 0) return;
  // The keyword decides the column, whichever cell of the row is current: "relet" at index 5 goes
  // to the date column and "current" at index 6 to the amount column.
  m_profile->SetText(row, m_keywords.indexOf(keyword) < 6 ? 0 : 1, keyword);
}

void TTenantForm::ProfileContextMenu(const QPoint& pos) {
  const QModelIndex index = m_profileView->indexAt(pos);
  // A click outside the cells opens no menu, as the choice of menu depends on the column.
  if (!index.isValid()) return;
  m_profileView->setCurrentIndex(index);
  (index.column() == 0 ? m_datePopup : m_amountPopup)
      ->popup(m_profileView->viewport()->mapToGlobal(pos));
}

// Called when the form is built and again after the editor has been asked for an unknown type, so
// that a name added there appears in the list.
void TTenantForm::FillCaptypeList() {
  QStringList names;
  TKelvo::ListNames(m_kelvo->CaptypeTable(), &names);
  m_captypeDelegate->items = names;
}

void TTenantForm::CaptypeEdited(int row, int column) {
  // Column 1 is the percentage, which the grid checks against its range.
  if (column != 0) return;
  const QString name = m_captypes->Text(row, 0).trimmed();
  // The trimmed name goes back into the cell so that the comparison made after the edit, and the
  // saved field, see the same text.
  if (name != m_captypes->Text(row, 0)) m_captypes->SetText(row, 0, name);
  if (name.isEmpty()) return;
  // An unknown name opens the capitalisation type editor: once the cell's
  // edit is over.
  m_captypes->AfterEdit([this, row, name] {
    if (m_captypes->Text(row, 0) != name) return;  // typed over since
    IEditorHost* host = EditorHostOf(m_kelvo);
    if (!host || !host->EnsureCaptype(name)) {
      // Without an editor host, or when the type could not be ensured, the name is removed, so the
      // tenant does not refer to a type that does not exist.
      m_captypes->SetText(row, 0, QString());
      return;
    }
    FillCaptypeList();
  });
}

// Replaces the first steps of the profile with a letting that ends, stands empty for the void
// period and is let again at the ERV. The lease expiry date is required; the break and review
// dates are optional.
void TTenantForm::ActivateVoid() {
  const QDate expiry = m_expiryDate->Date();
  if (!expiry.isValid()) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("No lease expiry date."));
    return;
  }
  const QDate breakDate = m_breakDate->Date();
  // The break counts only when it falls before the expiry. With an expiry in June 2030 and a break
  // in June 2027 the letting ends at the break; a break on the expiry day itself is ignored.
  const bool breakFirst = breakDate.isValid() && expiry > breakDate;
  // addMonths stays within the target month: six months after 31 August is the last day of
  // February.
  m_reletDate->SetDate((breakFirst ? breakDate : expiry).addMonths(Defaults()->GetVoidPeriod()));
  // Four rows are cleared because the steps below take four at most: current rent, review, end of
  // the letting and re-let. Later rows are left alone.
  for (int r = 0; r < 4; ++r)
    m_profile->SetText(r, 0, QString()), m_profile->SetText(r, 1, QString());
  m_profile->SetText(0, 1, QStringLiteral("current"));
  // The row of the step that ends the letting: 1 without a review date, 2 when the review step
  // takes row 1. The re-let step goes in the row after it.
  int n = 1;
  if (m_reviewDate->Date().isValid()) {
    m_profile->SetText(1, 0, QStringLiteral("rrd"));
    m_profile->SetText(1, 1, QStringLiteral("erv"));
    n = 2;
  }
  m_profile->SetText(n, 0, breakFirst ? QStringLiteral("breakdate") : QStringLiteral("led"));
  // A rent of 0 from the end of the letting up to the re-let date is what makes the void.
  m_profile->SetText(n, 1, QStringLiteral("0"));
  m_profile->SetText(n + 1, 0, QStringLiteral("relet"));
  m_profile->SetText(n + 1, 1, QStringLiteral("erv"));
}

// ---------------------------------------------------------------------------
// Areas

void TTenantForm::AreaEdited(int row, int column) {
  m_areas->ValidateCell(row, column);
  m_areas->ApplyZoning();
}

void TTenantForm::AreaMenu(const QPoint& pos) {
  const QModelIndex index = m_areasView->indexAt(pos);
  // A click below the rows leaves the current cell as it is and still opens the menu, so its
  // commands then act on the row chosen earlier.
  if (index.isValid()) m_areasView->setCurrentIndex(index);
  m_areaPopup->popup(m_areasView->viewport()->mapToGlobal(pos));
}

void TTenantForm::UpdateERVFromAreas() {
  // Asked first because the typed ERV is overwritten and not kept anywhere.
  if (Prompt().Question(QStringLiteral("Update ERV?"), false, Ask::Destructive) != Answer::Yes) return;
  // Every row's figures are finite numbers (the grid refuses a zoning that
  // makes them none), but a row stored as none, or thirty huge ones, add up
  // to none: the ERV is never set to that.
  if (!std::isfinite(m_areas->TotalERV())) {
    Prompt().Message(
        MsgKind::Warning, QString(),
        QStringLiteral("The areas' total ERV is not a finite number: the ERV is left as it was."));
    return;
  }
  m_omrv->SetValue(m_areas->TotalERV());
  ShowAreaLabels();
  // The ERV changed as if typed and left: the rent may no longer exceed it.
  UpdateOverrentedState();
  UpdateOverrentedColour();
}

// ---------------------------------------------------------------------------
// Previews

std::unique_ptr<TRentPreview> TTenantForm::Preview(bool projected) {
  try {  // SaveFields reads what is typed in the boxes (bad numbers: their former value)
    // The engine sees the tenant as it stands in the dialog, saved or not, because SaveFields
    // fills the pending record. A failure is reported here and comes back as null, which every
    // caller tests before using the result.
    return std::make_unique<TRentPreview>(TRentPreview::Build(
        *m_kelvo, [this](PDataSet* t) { SaveFields(t); }, m_term->value(), projected));
  } catch (const std::exception& e) {
    Prompt().Message(MsgKind::Error, QString(),
                     QStringLiteral("Unable to work out the rent schedule: ") +
                         QString::fromLocal8Bit(e.what()));
    return nullptr;
  }
}

// The hint shows what the engine makes of a step: the date behind a word such as "rrd", or the
// amount behind "erv". Each request runs a whole preview, so it always matches the boxes. Rows
// from kSteps on have no hint.
QString TTenantForm::ProfileHint(int row, int column) {
  std::unique_ptr<TRentPreview> preview = Preview(false);
  if (!preview || row >= TRentPreview::kSteps) return QString();
  return column == 0 ? preview->stepDates[row]
                     : kelvo::FormatNumber(preview->stepAmounts[row], kTenantMoney);
}

// Previews are worked out when their page is opened, so edits on the other pages need not refresh
// them.
void TTenantForm::PageChanged(int index) {
  if (index == AdvancedPage) ShowRentalGrowth();
  if (index == ChartPage) ShowRentChart();
  if (index == ProjectedPage) ShowProjectedProfile();
}

namespace {
// Writes kSteps rows, so the grid has to have at least that many. An amount of 0 is left blank,
// although a date belonging to it is still shown.
void FillSteps(TGridModel* grid, const TRentPreview& preview) {
  for (int r = 0; r < TRentPreview::kSteps; ++r) {
    grid->SetText(r, 0, preview.stepDates[r]);
    grid->SetText(r, 1,
                  preview.stepAmounts[r] != 0 ? kelvo::FormatNumber(preview.stepAmounts[r], kTenantMoney)
                                              : QString());
  }
}
}  // namespace

void TTenantForm::ShowRentalGrowth() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::unique_ptr<TRentPreview> preview = Preview(false);
  QApplication::restoreOverrideCursor();
  if (!preview) return;
  FillSteps(m_rentalProfile, *preview);
  const int months = int(preview->monthRent.size());
  // Room for every month is made in advance, since the number of rows that the summary leaves is
  // known only after the loop.
  TGridModel* growth = new TGridModel({{QStringLiteral("Date"), false},
                                       {QStringLiteral("Amount"), false},
                                       {QStringLiteral("ERV"), false}},
                                      months, false, this);
  growth->SetReadOnly(true);
  const bool annually = m_annually->isChecked();
  double previous = months > 0 ? preview->monthRent[0] : 0;
  int r = 0;
  for (int i = 0; i < months; ++i) {
    const double rent = preview->monthRent[i];
    // The summary keeps just the months in which the rent changes. Monthly rents of 1,000, 1,000
    // and 1,200 list only the third month, as 14,400 when shown annually.
    if (m_summary->isChecked() && rent == previous) continue;
    growth->SetText(r, 0, preview->months[i]);
    growth->SetText(r, 1, kelvo::FormatNumber(annually ? rent * 12 : rent, kTenantMoney));
    // The engine gives rent per month but ERV per year, so the two are converted in opposite
    // directions: a monthly rent of 1,000 becomes 12,000 a year, and a yearly ERV of 12,000
    // becomes 1,000 a month.
    growth->SetText(
        r, 2,
        kelvo::FormatNumber(annually ? preview->monthERV[i] : preview->monthERV[i] / 12, kTenantMoney));
    previous = rent;
    ++r;
  }
  growth->ClearRows(r);
  // The view is given the new model before the old one is deleted, so it is not left without one.
  // The form is the parent of each model; without the delete, every recalculation would keep
  // another one until the dialog closes.
  m_rentalGrowthView->setModel(growth);
  delete m_rentalGrowth;
  m_rentalGrowth = growth;
}

void TTenantForm::ShowRentChart() {
  std::unique_ptr<TRentPreview> preview = Preview(false);
  kchart::TChart& chart = m_chart->Chart();
  // Cleared even when the preview fails, so that the chart does not go on showing figures of an
  // earlier state.
  chart.ClearSeriesData();
  if (preview) {
    kchart::TSeries* rent = chart.FindSeries(QStringLiteral("Rent"));
    kchart::TSeries* erv = chart.FindSeries(QStringLiteral("ERV"));
    double last = 0;
    for (size_t i = 0; i < preview->monthRent.size(); ++i) {
      const double annual = preview->monthRent[i] * 12;
      // A point is added only where the rent changes, which keeps the bars few enough to read. The
      // test for i lets the first month through even when its rent is 0, the starting value of
      // last.
      if (i != 0 && annual == last) continue;
      rent->Add(annual, preview->months[int(i)]);
      // The ERV is an annual amount already and is not multiplied. It gets a point for the same
      // months as the rent, so both series share their labels.
      erv->Add(preview->monthERV[i], preview->months[int(i)]);
      last = annual;
    }
  }
  m_chart->update();
}

void TTenantForm::ShowProjectedProfile() {
  // The one preview that asks the engine for the projected schedule; the others pass false.
  std::unique_ptr<TRentPreview> preview = Preview(true);
  if (!preview) return;
  FillSteps(m_projProfile, *preview);
  PDataSet* p = FirstProperty(m_kelvo);
  // The projected date comes from the Property record, while the previous review date below is
  // worked out by the engine along with the schedule.
  m_projDate->setText(p ? kelvo::StoredDateText(p->FieldByName("ProjectedDate")->AsInteger())
                        : QString());
  m_previousReviewDate->setText(kelvo::StoredDateText(preview->previousReviewDate));
}
