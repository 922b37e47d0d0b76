/*
 * Runs a yield by ERV table over one valuation and shows it under the inputs that made it. The
 * form owns m_data, which both grid models work on: the upper grid edits which capitalisation
 * types are selected, ReportClick runs the table with the two steps, and the lower grid then shows
 * the result. Activating the window reloads the capitalisation types, except while m_busy is set.
 * A finished table also goes to the one report runner shared by all the forms, if one is
 * installed.
 */
#include "SensFrm.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "CalcProblem.h"
#include "FieldEdits.h"
#include "Help.h"
#include "Kelvo.h"
#include "OutputSteps.h"
#include "Prompter.h"
#include "SensModels.h"

namespace {
// Empty until SetSensitivityReportRunner is called, and calling an empty std::function throws, so
// ReportClick tests it first.
TSensReportRunner g_reportRunner;
}

void SetSensitivityReportRunner(TSensReportRunner runner) { g_reportRunner = std::move(runner); }

TSensForm::TSensForm(TKelvo* valuation, QWidget* owner) : QDialog(owner), m_kelvo(valuation) {
  setObjectName(QStringLiteral("SensForm"));
  setWindowTitle(QStringLiteral("Sensitivity Analysis"));
  auto* tabs = new QTabWidget(this);
  auto* page = new QWidget;
  tabs->addTab(page, QStringLiteral("General"));
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->addWidget(new QLabel(QStringLiteral("Select capitalisation types to adjust:"), page));
  m_captypeModel = new TSensCaptypeModel(m_data, this);
  auto* grid = new QTableView(page);
  grid->setObjectName(QStringLiteral("CaptypesGrid"));
  grid->setModel(m_captypeModel);
  grid->setShowGrid(false);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->setColumnWidth(TSensCaptypeModel::Name, 200);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  pageLayout->addWidget(grid);

  auto* adjust = new QGroupBox(QStringLiteral("Adjustment"), page);
  auto* form = new QFormLayout(adjust);
  m_erv = new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"), adjust);
  m_erv->setObjectName(QStringLiteral("OMRV"));
  m_erv->SetFieldName(QStringLiteral("ERV"));
  m_erv->SetValue(10);
  m_yield = new TNumberEdit(QStringLiteral("0.000"), QStringLiteral("0.000"), adjust);
  m_yield->setObjectName(QStringLiteral("Yield"));
  m_yield->SetFieldName(QStringLiteral("Yield"));
  m_yield->SetValue(0.1);
  // A step of 0 gives a table of one figure: an emptied step is refused. The
  // yield step is in points of a percentage.
  m_erv->SetRequired(true);
  m_yield->SetRequired(true);
  m_yield->SetRange(kPercentRange);
  form->addRow(QStringLiteral("ERV:"), m_erv);
  form->addRow(QStringLiteral("Yield:"), m_yield);
  pageLayout->addWidget(adjust);
  m_progress = new QProgressBar(page);
  m_progress->setObjectName(QStringLiteral("ProgressBar"));
  // 25 is the number of figures in the 5 x 5 table. The callback set below puts the count it is
  // given straight on the bar.
  m_progress->setRange(0, 25);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  pageLayout->addWidget(m_progress);

  m_tableModel = new TSensTableModel(m_data, this);
  m_tableView = new QTableView(page);
  m_tableView->setObjectName(QStringLiteral("TableGrid"));
  m_tableView->setModel(m_tableModel);
  m_tableView->verticalHeader()->hide();
  m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  pageLayout->addWidget(m_tableView);
  m_tableView->setVisible(false);  // shown once a run has made the table

  auto* buttons = new QDialogButtonBox(this);
  m_report = buttons->addButton(QStringLiteral("Report"), QDialogButtonBox::ActionRole);
  m_report->setObjectName(QStringLiteral("cmdReport"));
  m_report->setDefault(true);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("cmdClose"));
  help::AddHelpButton(buttons);
  connect(m_report, &QPushButton::clicked, this, [this] { ReportClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  resize(600, 660);

  // The run reports through this while ReportClick is still on the stack. repaint draws the bar at
  // once, where update would wait for control to return to the event loop. The callback captures
  // the form, which is sound because m_data is a member and cannot outlive it.
  m_data.progress = [this](int done) {
    m_progress->setValue(done);
    m_progress->repaint();
  };
  // Fills the upper grid before the window is first shown. It needs m_captypeModel, so it comes
  // after the widgets are built.
  Activate();
}

TSensForm::~TSensForm() = default;

// Closing a message box shown during a run activates this window again. Without the m_busy test
// that would reload the capitalisation types, and so the user's selection, in the middle of the
// run.
bool TSensForm::event(QEvent* e) {
  // Each activation starts from every capitalisation type selected.
  if (e->type() == QEvent::WindowActivate && !m_busy) Activate();
  return QDialog::event(e);
}

void TSensForm::Activate() {
  m_captypeModel->Reload(*m_kelvo);
  m_busy = false;
}

bool TSensForm::ReportClick() {
  // A second press while a run is under way is turned away and leaves that run and its flag alone.
  if (m_busy) return false;
  // Report pressed by Enter in a step box reads what was typed there: text
  // that is not a number gets its warning and the box its former step, and
  // nothing runs.
  for (TNumberEdit* box : {m_erv, m_yield})
    if (!CommitOrRefocus(box)) return false;
  // Set only once both boxes are accepted, so the early returns above leave it clear. From here
  // every return path goes through the reset at the end.
  m_busy = true;
  const double ervStep = m_erv->Value();
  const double yieldStep = m_yield->Value();
  bool made = false;
  // The calculation is tried only if validation passes. If either one fails, made stays false and
  // the grid keeps whatever it showed before.
  if (ValidateForOutput(*m_kelvo) && CalculateForOutput(*m_kelvo)) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The result is kept rather than returned at once, so that the cursor is restored and the grid
    // refreshed after a failed run too.
    made = GuardCalculation([&] { m_data.Run(*m_kelvo, ervStep, yieldStep); });
    QApplication::restoreOverrideCursor();
    m_tableModel->Refresh();
    // Visibility follows the table's own valid flag, not made, so the grid is hidden whenever
    // there are no rows to show.
    m_tableView->setVisible(m_data.Table().valid);
    if (made && g_reportRunner) g_reportRunner(m_data);
    m_progress->setValue(0);
  }
  m_busy = false;
  return made;
}

void ShowSensitivityAnalysis(TKelvo& valuation, QWidget* owner) {
  // The form keeps a pointer to the valuation and lives on the stack, so the valuation must last
  // until the modal Exec returns.
  TSensForm form(&valuation, owner);
  Prompt().Exec(form);
}
