/*
 * Lets the user describe one chart series and turns the answers back into a series. Picking a data
 * set refills the two field lists, so the data set is the control the labels and values depend on.
 * For an existing series the caller runs LoadFromSeries before showing the dialog. After OK,
 * CreateSeries supplies a fresh series where one is needed and ApplyToSeries writes the settings
 * and points into it. The chart passed in is just read, to find name clashes; storing the result
 * is the caller's work.
 */
#include "ChartSeriesFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ChartData.h"
#include "Prompter.h"

// The position in this list is cast to and from kchart::MarksStyle by LoadFromSeries and
// ApplyToSeries, so a style added or moved here needs the same change in the enum.
QStringList MarksStyleNames() {
  return {"Value", "Percent", "Label", "Label and Percent", "Label and Value", "Legend", "Percent Total",
          "Label & Percent Total", "X Value"};
}

TChartSeriesForm::TChartSeriesForm(const kchart::TChart& chart, int editing, const IChartData* data, QWidget* owner)
    : QDialog(owner), m_chart(chart), m_editing(editing), m_source(data) {
  setObjectName(QStringLiteral("ChartSeriesForm"));
  setWindowTitle(QStringLiteral("Chart Series"));
  auto* type = new QGroupBox(QStringLiteral("Type"), this);
  auto* typeLayout = new QHBoxLayout(type);
  m_pie = new QRadioButton(QStringLiteral("Pie"), type);
  m_line = new QRadioButton(QStringLiteral("Line"), type);
  m_bar = new QRadioButton(QStringLiteral("Bar"), type);
  m_pie->setChecked(true);
  for (QRadioButton* b : {m_pie, m_line, m_bar}) {
    typeLayout->addWidget(b);
    // clicked is not emitted by setChecked, so checking a button from LoadFromSeries does not
    // count as a change of type by the user.
    connect(b, &QRadioButton::clicked, this, [this] { m_typeChanged = true; });
  }
  auto* form = new QFormLayout;
  m_data = new QComboBox(this);
  m_data->setObjectName(QStringLiteral("Data"));
  m_data->setMaxVisibleItems(20);
  m_labels = new QComboBox(this);
  m_labels->setObjectName(QStringLiteral("Labels"));
  m_values = new QComboBox(this);
  m_values->setObjectName(QStringLiteral("Values"));
  m_marks = new QComboBox(this);
  m_marks->setObjectName(QStringLiteral("Marks"));
  m_marks->addItems(MarksStyleNames());
  m_visible = new QCheckBox(QStringLiteral("Visible"), this);
  m_visible->setObjectName(QStringLiteral("Visible"));
  form->addRow(QStringLiteral("Data:"), m_data);
  form->addRow(QStringLiteral("Labels:"), m_labels);
  form->addRow(QStringLiteral("Values:"), m_values);
  form->addRow(QStringLiteral("Marks:"), m_marks);
  form->addRow(QString(), m_visible);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TChartSeriesForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(type);
  layout->addLayout(form);
  layout->addWidget(buttons);

  // Every data set of the data module, as "module.dataset".
  if (m_source)
    for (const QString& set : m_source->DataSets()) m_data->addItem(m_source->ModuleName() + '.' + set, set);
  // A combo box selects its first item when it is filled from empty. The selection is taken back
  // before the signal is connected, so the dialog opens with no data set and without a run of
  // DataChange.
  m_data->setCurrentIndex(-1);
  connect(m_data, &QComboBox::currentIndexChanged, this, &TChartSeriesForm::DataChange);
}

// The return after the switch covers a value outside the enumerators, which gets the Bar button.
QRadioButton* TChartSeriesForm::TypeButton(kchart::SeriesKind kind) const {
  switch (kind) {
    case kchart::SeriesKind::Pie: return m_pie;
    case kchart::SeriesKind::Line: return m_line;
    case kchart::SeriesKind::Bar: return m_bar;
  }
  return m_bar;
}

kchart::SeriesKind TChartSeriesForm::Kind() const {
  if (m_pie->isChecked()) return kchart::SeriesKind::Pie;
  if (m_line->isChecked()) return kchart::SeriesKind::Line;
  return kchart::SeriesKind::Bar;
}

// Both lists are emptied first, so no field of the previous data set stays on offer when none is
// chosen. Labels may be any field, values just the fields that are not text. Filling selects the
// first item of each list, hence the reset to -1: the user has to choose.
void TChartSeriesForm::DataChange() {
  m_labels->clear();
  m_values->clear();
  if (!m_source || m_data->currentIndex() < 0) return;
  const QString set = m_data->currentData().toString();
  for (const QString& field : m_source->Fields(set)) {
    m_labels->addItem(field);
    if (!m_source->IsTextField(set, field)) m_values->addItem(field);
  }
  m_labels->setCurrentIndex(-1);
  m_values->setCurrentIndex(-1);
}

// The data set must be selected before the fields, because its change signal runs DataChange,
// which fills the lists searched below. A data set that is not on offer gives -1 and leaves both
// fields empty; a field that is not found leaves its own box without a selection.
void TChartSeriesForm::LoadFromSeries(const kchart::TSeries& series) {
  TypeButton(series.kind)->setChecked(true);
  m_typeChanged = false;
  m_visible->setChecked(series.showMarks);
  m_marks->setCurrentIndex(static_cast<int>(series.marksStyle));
  const int set = m_data->findData(series.source.dataSet);
  m_data->setCurrentIndex(series.source.dataSet.isEmpty() ? -1 : set);
  if (m_data->currentIndex() < 0) return;
  m_labels->setCurrentIndex(m_labels->findText(series.source.labelsField));
  m_values->setCurrentIndex(m_values->findText(series.source.valuesField));
}

// Apart from its kind, and the explode setting of a pie, the new series keeps the defaults of
// TSeries.
kchart::TSeries TChartSeriesForm::CreateSeries() const {
  kchart::TSeries s;
  s.kind = Kind();
  if (s.kind == kchart::SeriesKind::Pie) s.explodeBiggest = 25;
  return s;
}

// The values field becomes both name and title, which is why accept checks that field for
// duplicates. With no marks style selected the index is -1, and the max turns it into 0, the first
// style. The source fields are set before Fill is called on the series; with no data source the
// points are cleared instead.
void TChartSeriesForm::ApplyToSeries(kchart::TSeries& series) const {
  series.source.dataSet = m_data->currentIndex() >= 0 ? m_data->currentData().toString() : QString();
  series.source.labelsField = m_labels->currentText();
  series.source.valuesField = m_values->currentText();
  series.name = series.title = m_values->currentText();
  series.marksStyle = static_cast<kchart::MarksStyle>(std::max(0, m_marks->currentIndex()));
  series.showMarks = m_visible->isChecked();
  if (m_source)
    m_source->Fill(series);
  else
    series.Clear();
}

// The series being edited is skipped, so it may keep its own name. With series "Rent" and "Cost"
// and m_editing 1, choosing "Cost" passes and choosing "Rent" is refused. An empty values field is
// not compared, so several series may lack one.
void TChartSeriesForm::accept() {
  const QString name = m_values->currentText();
  for (size_t i = 0; i < m_chart.series.size(); ++i) {
    if (name.isEmpty() || static_cast<int>(i) == m_editing || m_chart.series[i].name != name) continue;
    Prompt().Message(MsgKind::Warning, QString(),
                     "The chart already has a series named \"" + name + "\"; choose other values.");
    return;
  }
  QDialog::accept();
}
