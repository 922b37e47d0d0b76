/*
 * Edits the series of a chart through a list that mirrors them. The handlers add to or remove from
 * the chart's vector and the list together, so a row number can serve directly as a series index.
 * Adding and editing go through a TChartSeriesForm, and the chart stays untouched unless that
 * dialog is accepted. The constructor leaves the controls empty; LoadFromChart fills them from the
 * chart.
 */
#include "ChartSetupFrm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ChartSeriesFrm.h"
#include "Prompter.h"

namespace {
// A series without a title is listed under its name.
QString EntryText(const kchart::TSeries& s) { return s.title.isEmpty() ? s.name : s.title; }
}  // namespace

TChartSetupForm::TChartSetupForm(kchart::TChart& chart, const IChartData* data, QWidget* owner)
    : QDialog(owner), m_chart(chart), m_data(data) {
  setObjectName(QStringLiteral("ChartSetupForm"));
  setWindowTitle(QStringLiteral("Chart Setup"));
  m_title = new QLineEdit(this);
  m_title->setObjectName(QStringLiteral("Title"));
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("ListBox"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Title:"), m_title);
  form->addRow(QStringLiteral("Series:"), m_list);
  auto* side = new QVBoxLayout;
  auto button = [&](const char* name, const QString& caption, void (TChartSetupForm::*slot)()) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // whichever of them has the focus. Turning this off leaves Enter to OK.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    side->addWidget(b);
  };
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("cmdOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  side->addWidget(ok);
  button("cmdAdd", QStringLiteral("Add..."), &TChartSetupForm::AddClick);
  button("cmdEdit", QStringLiteral("Edit..."), &TChartSetupForm::EditClick);
  button("cmdDelete", QStringLiteral("Delete"), &TChartSetupForm::DeleteClick);
  button("cmdClear", QStringLiteral("Clear"), &TChartSetupForm::ClearClick);
  side->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(form, 1);
  layout->addLayout(side);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &TChartSetupForm::EditClick);
}

QString TChartSetupForm::Title() const { return m_title->text(); }

// Rebuilds the list in the order of the series vector, which the row numbers depend on. The first
// row is selected so that Edit and Delete have a target at once.
void TChartSetupForm::LoadFromChart() {
  m_title->setText(m_chart.title);
  m_list->clear();
  for (const kchart::TSeries& s : m_chart.series) m_list->addItem(EntryText(s));
  if (m_list->count() > 0) m_list->setCurrentRow(0);
}

// Changes the chart alone; a caller with the list on show has to empty or reload it, as ClearClick
// does.
void TChartSetupForm::ClearChart() {
  m_chart.series.clear();
  m_chart.title.clear();
}

// The index -1 matches no series, so the dialog compares the new name with all of them. The series
// goes to the end of the vector and its entry to the end of the list, which keeps the two aligned.
void TChartSetupForm::AddClick() {
  TChartSeriesForm dialog(m_chart, -1, m_data, this);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  m_chart.series.push_back(dialog.CreateSeries());
  dialog.ApplyToSeries(m_chart.series.back());
  m_list->addItem(EntryText(m_chart.series.back()));
  m_list->setCurrentRow(m_list->count() - 1);
}

// Does nothing without a valid row. After a change of type the old series is replaced whole, so
// settings the series dialog does not show fall back to their defaults before ApplyToSeries writes
// the chosen ones.
void TChartSetupForm::EditClick() {
  const int row = m_list->currentRow();
  if (row < 0 || row >= static_cast<int>(m_chart.series.size())) return;
  TChartSeriesForm dialog(m_chart, row, m_data, this);
  dialog.LoadFromSeries(m_chart.series[static_cast<size_t>(row)]);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  kchart::TSeries& s = m_chart.series[static_cast<size_t>(row)];
  if (dialog.TypeChanged()) s = dialog.CreateSeries();  // a new series in the same place; the entry keeps its text
  dialog.ApplyToSeries(s);
}

// Series and entry are removed at the same index: deleting row 1 of A, B, C leaves A, C in both.
// takeItem hands the entry over to the caller, so it must be deleted here.
void TChartSetupForm::DeleteClick() {
  const int row = m_list->currentRow();
  if (row < 0 || row >= static_cast<int>(m_chart.series.size())) return;
  if (Prompt().Question(QStringLiteral("Delete series?"), false, Ask::Destructive) != Answer::Yes) return;
  m_chart.series.erase(m_chart.series.begin() + row);
  delete m_list->takeItem(row);
}

void TChartSetupForm::ClearClick() {
  if (Prompt().Question(QStringLiteral("Clear chart?"), false, Ask::Destructive) != Answer::Yes) return;
  ClearChart();
  m_list->clear();
}
