#include "DBAnalysisFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSyntaxHighlighter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

#include "CalcProblem.h"
#include "ChartWidget.h"
#include "ConsData.h"
#include "DBAnalysisQueries.h"
#include "DBGuards.h"
#include "DBMainDat.h"
#include "DBRunReads.h"
#include "DBValuationDat.h"
#include "DataAware.h"
#include "DateText.h"
#include "Kelvo.h"
#include "Prompter.h"
#include "QueryBuilderPanel.h"
#include "TextBoxes.h"

using namespace dbanalysis;

namespace {

// The current row of the report query as the consolidation reads it; dates
// as the valuation files write them.
class TReportRow final : public IQueryRow {
 public:
  explicit TReportRow(const TDataSet& query) : m_query(query) {}
  QString Text(const QString& field) const override {
    const TField& f = Field(field);
    if (f.IsNull()) return QString();
    if (f.DataType() == ftDateTime || f.DataType() == ftDate)
      return kelvo::DateText(db::FromDays(db::DateTime(f)).date());
    return db::Text(f);
  }
  double Float(const QString& field) const override { return Field(field).AsFloat(); }
  int Integer(const QString& field) const override { return int(Field(field).AsInteger()); }

 private:
  const TField& Field(const QString& name) const { return m_query.FieldByName(db::ToEngine(name)); }
  const TDataSet& m_query;
};

// The grid's columns: field, header, number pattern.
const std::vector<TDatasetModel::ColumnDef>& GridColumns() {
  static const std::vector<TDatasetModel::ColumnDef> k = {
      {"Name", "", ""},
      {"Number", "", ""},
      {"Portfolio", "", ""},
      {"Region", "", ""},
      {"Sector", "", ""},
      {"Fund", "", ""},
      {"Revision", "", ""},
      {"Priority", "", ""},
      {"ValuationDate", "Valuation Date", ""},
      {"Gross", "", ",0"},
      {"Net", "", ",0"},
      {"TotalCurrent", "Total Current", ",0"},
      {"TotalERV", "Total ERV", ",0"},
      {"InitialYield", "Initial Yield", "0.000%"},
      {"EquivalentYield", "Eq Yield", "0.000%"},
      {"ReversionaryYield", "Rev Yield", "0.000%"},
      {"NPV", "", ",0"},
      {"IRR", "", "0.000%"},
  };
  return k;
}

// Numbers (from "Revision" on) right-aligned, headers included.
class TRightAlignedNumbers final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::TextAlignmentRole && Numeric(index.column())) return int(Qt::AlignRight | Qt::AlignVCenter);
    return QIdentityProxyModel::data(index, role);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal && Numeric(section))
      return int(Qt::AlignRight | Qt::AlignVCenter);
    return QIdentityProxyModel::headerData(section, orientation, role);
  }

 private:
  static bool Numeric(int column) { return column >= 6 && column != 8; }  // not the texts, not the date
};

// SQL colouring of the filter text: key words, quoted texts, numbers.
class TSqlHighlighter final : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  void highlightBlock(const QString& text) override {
    static const QRegularExpression words(QStringLiteral("\\b(and|or|not|like|is|null)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numbers(QStringLiteral("\\b\\d+(\\.\\d+)?\\b"));
    static const QRegularExpression quoted(QStringLiteral("'([^']|'')*'"));
    QTextCharFormat word;
    word.setForeground(Qt::darkBlue);
    word.setFontWeight(QFont::Bold);
    QTextCharFormat number;
    number.setForeground(Qt::darkMagenta);
    QTextCharFormat string;
    string.setForeground(Qt::darkRed);
    for (const auto& [re, format] : {std::pair{&words, &word}, {&numbers, &number}, {&quoted, &string}})
      for (auto it = re->globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), *format);
      }
  }
};

}  // namespace

// The values of a lookup list, read through a parameterised query.
class TDBAnalysisForm::LookupValues final : public kquery::ILookupValues {
 public:
  explicit LookupValues(TzrDatabase& database) {
    db::Bind(m_query, database, "LookupValues", "SELECT Value FROM TLookup WHERE Name = :Name ORDER BY Value");
  }
  QStringList Values(const QString& lookupList) override {
    m_query.Close();
    m_query.ParamByName("Name").SetValue(TzrVariant(db::ToEngine(lookupList)));
    m_query.Open();
    QStringList values;
    for (m_query.First(); !m_query.Eof(); m_query.Next()) values << db::Text(m_query, "Value");
    m_query.Close();
    return values;
  }

 private:
  TzrQuery m_query;
};

TDBAnalysisForm::TDBAnalysisForm(TMainData& data, TConsData& cons, QString tempFolder, QWidget* parent)
    : QDialog(parent),
      m_data(data),
      m_cons(cons),
      m_tempFolder(std::move(tempFolder)),
      m_lookups(std::make_unique<LookupValues>(data.Database())) {
  setObjectName(QStringLiteral("DBAnalysisForm"));
  setWindowTitle(QStringLiteral("Analysis"));
  db::Bind(m_reportQuery, data.Database(), "ReportQuery", db::ToEngine(ReportBaseText()));
  m_reportSource.SetDataSet(&m_reportQuery);
  db::Bind(m_chartQuery, data.Database(), "ChartQuery", db::ToEngine(ChartBaseText()));

  m_tabs = new QTabWidget(this);
  m_tabs->addTab(BuildSummaryPage(), QStringLiteral("Summary"));
  m_tabs->addTab(BuildReportPage(), QStringLiteral("Report"));
  m_tabs->addTab(BuildPropertiesPage(), QStringLiteral("Properties"));
  m_tabs->addTab(BuildFilterPage(), QStringLiteral("Filter Text"));
  m_close = new QPushButton(QStringLiteral("Close"), this);
  m_close->setObjectName(QStringLiteral("cmdClose"));
  connect(m_close, &QPushButton::clicked, this, &TDBAnalysisForm::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addLayout(buttons);
  resize(820, 560);

  // FormCreate
  THourglass busy;
  m_tabs->setCurrentIndex(0);
  m_reportBase = db::FromEngine(m_reportQuery.SQL());
  m_chartBase = db::FromEngine(m_chartQuery.SQL());
  m_chartGroup->setCurrentText(ChartGroupItems().first());
  m_chartTotal->setCurrentText(ChartTotalItems().first());
  m_reportGroup->setCurrentText(QStringLiteral("Portfolio"));
  RebuildChartQuery();
  RebuildReportQuery();
  // Every action that reaches the database runs as one (Act).
  const auto acting = [this](void (TDBAnalysisForm::*slot)()) {
    return [this, slot] { Act([this, slot] { (this->*slot)(); }); };
  };
  connect(m_chartGroup, &QComboBox::currentIndexChanged, this, acting(&TDBAnalysisForm::RebuildChartQuery));
  connect(m_chartTotal, &QComboBox::currentIndexChanged, this, acting(&TDBAnalysisForm::RebuildChartQuery));
  connect(m_reportGroup, &QComboBox::currentIndexChanged, this, acting(&TDBAnalysisForm::RebuildReportQuery));
  connect(m_panel, &TQueryBuilderPanel::Changed, this, acting(&TDBAnalysisForm::ApplyFilter));
  connect(m_start, &QPushButton::clicked, this, acting(&TDBAnalysisForm::cmdStartClick));
  // The chart shows the database as it is when its tab is shown.
  connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == 0) Act([this] { RebuildChartQuery(); });
  });
}

TDBAnalysisForm::~TDBAnalysisForm() {
  // FormClose: the grid lets go of the report query first.
  m_grid->setModel(nullptr);
  m_gridModel.reset();
  m_reportQuery.Close();
  m_chartQuery.Close();
}

QWidget* TDBAnalysisForm::BuildSummaryPage() {
  auto* page = new QWidget;
  m_chartGroup = new QComboBox(page);
  m_chartGroup->setObjectName(QStringLiteral("ChartGroupField"));
  m_chartGroup->addItems(ChartGroupItems());
  m_chartTotal = new QComboBox(page);
  m_chartTotal->setObjectName(QStringLiteral("ChartTotalField"));
  m_chartTotal->addItems(ChartTotalItems());
  m_chart = new kchart::TChartWidget(page);
  m_chart->setObjectName(QStringLiteral("Chart"));
  kchart::TChart& chart = m_chart->Chart();
  chart.legendValues = true;  // values "#,##0" (the chart's default format)
  chart.AddSeries(QStringLiteral("Totals"), kchart::SeriesKind::Pie).showMarks = false;
  auto* choices = new QHBoxLayout;
  choices->addWidget(new QLabel(QStringLiteral("Group:"), page));
  choices->addWidget(m_chartGroup);
  choices->addSpacing(16);
  choices->addWidget(new QLabel(QStringLiteral("Total:"), page));
  choices->addWidget(m_chartTotal);
  choices->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(choices);
  layout->addWidget(m_chart, 1);
  return page;
}

QWidget* TDBAnalysisForm::BuildReportPage() {
  auto* page = new QWidget;
  m_panel = new TQueryBuilderPanel(kquery::AnalysisFilterStructure(), m_lookups.get());
  m_panel->setObjectName(QStringLiteral("KQueryPanel1"));
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setWidget(m_panel);
  m_recalculate = new QCheckBox(QStringLiteral("Recalculate Valuations"), page);
  m_recalculate->setObjectName(QStringLiteral("Recalculate"));
  m_reportGroup = new QComboBox(page);
  m_reportGroup->setObjectName(QStringLiteral("ReportGroupField"));
  m_reportGroup->addItems(ReportGroupItems());
  m_start = new QPushButton(QStringLiteral("&View Report"), page);
  m_start->setObjectName(QStringLiteral("cmdStart"));
  m_progress = new QProgressBar(page);
  m_progress->setObjectName(QStringLiteral("ProgressBar"));
  m_progress->setValue(0);
  auto* row = new QHBoxLayout;
  row->addWidget(m_recalculate);
  row->addSpacing(16);
  row->addWidget(new QLabel(QStringLiteral("Group:"), page));
  row->addWidget(m_reportGroup);
  row->addStretch();
  row->addWidget(m_start);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(QStringLiteral("Filter:"), page));
  layout->addWidget(scroll, 1);
  layout->addLayout(row);
  layout->addWidget(m_progress);
  return page;
}

QWidget* TDBAnalysisForm::BuildPropertiesPage() {
  auto* page = new QWidget;
  m_gridModel = std::make_unique<TDatasetModel>(m_reportSource);
  m_gridModel->SetColumns(GridColumns());
  auto* aligned = new TRightAlignedNumbers(page);
  aligned->setSourceModel(m_gridModel.get());
  m_grid = new QTableView(page);
  m_grid->setObjectName(QStringLiteral("Grid"));
  m_grid->setModel(aligned);
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_grid->setSortingEnabled(false);
  m_grid->horizontalHeader()->setSectionsMovable(false);
  m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_grid->setAlternatingRowColors(true);
  QPalette palette = m_grid->palette();
  palette.setColor(QPalette::AlternateBase, palette.color(QPalette::ToolTipBase));
  m_grid->setPalette(palette);
  m_grid->verticalHeader()->hide();
  m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
  m_grid->horizontalHeader()->setDefaultSectionSize(96);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_grid);
  return page;
}

QWidget* TDBAnalysisForm::BuildFilterPage() {
  auto* page = new QWidget;
  m_filterMemo = new TNotesEdit(page);  // any length: a paste takes plain text only
  m_filterMemo->setObjectName(QStringLiteral("FilterMemo"));
  new TSqlHighlighter(m_filterMemo->document());
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_filterMemo);
  return page;
}

namespace {

// Every line break (CR LF, CR or LF) made one blank.
QString OneLine(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

}  // namespace

QString TDBAnalysisForm::FilterText() const {
  return OneLine(
      kquery::TryRender(m_panel->Condition(), kquery::AnalysisFilterStructure()).filter.sql);
}

void TDBAnalysisForm::ApplyFilter() {
  if (m_running) return;  // the panel is locked during a run
  const kquery::Rendering rendered =
      kquery::TryRender(m_panel->Condition(), kquery::AnalysisFilterStructure());
  // A value that does not read: the last good filter stays; a run is refused.
  if (rendered.refusal.isEmpty()) SetFilter(rendered);
}

void TDBAnalysisForm::SetFilter(const kquery::Rendering& rendered) {
  kquery::RenderedFilter filter = rendered.filter;
  filter.sql = OneLine(filter.sql);
  kquery::RenderedFilter lastGood = std::exchange(m_filter, std::move(filter));
  try {
    RebuildReportQuery();
  } catch (...) {
    // The query refused the filter: the grid goes back to the last good one.
    m_filter = std::move(lastGood);
    RebuildReportQuery();
    throw;
  }
  m_filterMemo->setPlainText(rendered.text);
}

void TDBAnalysisForm::ReopenReportQuery() {
  m_reportQuery.Close();
  m_reportQuery.SetSQL(db::ToEngine(ReportQueryText(m_reportBase, m_reportGroup->currentText(), m_filter.sql)));
  kquery::BindFilterParams(m_reportQuery.Params(), m_filter.params);
  m_reportQuery.Open();
}

void TDBAnalysisForm::RebuildReportQuery() {
  if (m_running) return;
  THourglass busy;
  m_grid->setUpdatesEnabled(false);
  m_reportQuery.DisableControls();
  const auto resume = qScopeGuard([this] {
    m_reportQuery.EnableControls();
    m_grid->setUpdatesEnabled(true);
  });
  ReopenReportQuery();
}

void TDBAnalysisForm::RebuildChartQuery() {
  if (m_running) return;
  THourglass busy;
  const QString group = m_chartGroup->currentText();
  const QString total = m_chartTotal->currentText();
  m_chartQuery.Close();
  m_chartQuery.SetSQL(db::ToEngine(ChartQueryText(m_chartBase, group, total)));
  kchart::TSeries& pie = m_chart->Chart().series.front();
  pie.Clear();
  pie.source = {QStringLiteral("ChartQuery"), group, ChartValueColumn(total)};
  m_chartQuery.Open();
  const TField& labels = m_chartQuery.FieldByName(db::ToEngine(group));
  const TField& values = m_chartQuery.FieldByName(db::ToEngine(ChartValueColumn(total)));
  for (m_chartQuery.First(); !m_chartQuery.Eof(); m_chartQuery.Next()) pie.Add(values.AsFloat(), db::Text(labels));
  m_chart->update();
}

void TDBAnalysisForm::Act(const std::function<void()>& action) {
  // During a run the window is locked; a click on the start button is the
  // run's own (its cancel question).
  if (m_running) return;
  m_data.RunAction([&] {
    // A connection made again closed both queries: read again first.
    if (!m_chartQuery.Active() || !m_reportQuery.Active()) {
      RebuildChartQuery();
      RebuildReportQuery();
    }
    action();
  });
}

void TDBAnalysisForm::cmdStartClick() {
  // During a run the click belongs to the run's cancel question.
  if (!m_running) RunAnalysis();
}

void TDBAnalysisForm::reject() {
  if (!m_running) {
    QDialog::reject();
    return;
  }
  // Closing asks to cancel; the window closes once the run has stopped.
  m_closeWhenStopped = true;
  m_start->click();
}

dbrun::TAtLoad TDBAnalysisForm::AddRow(const QString& groupField, std::unique_ptr<dbrun::TRevisionReader>* reader) {
  const TReportRow row(m_reportQuery);
  if (!reader) {
    // The figures are the report query's, read with it as one moment.
    m_cons.AddQueryRow(row, QString(), groupField, false);
    return dbrun::TAtLoad::Current;
  }
  QString path;
  // The temporary file is the module's (private, made exclusively) and is
  // removed when this scope ends, whatever happens in between.
  const auto removed = qScopeGuard([&path] {
    if (!path.isEmpty()) QFile::remove(path);
  });
  // The revision's stored file, read with its rows as the query listed them.
  if (!*reader) *reader = std::make_unique<dbrun::TRevisionReader>(m_data);
  const dbrun::TAtLoad at = (*reader)->Read(m_reportQuery, [&](TField* stored) {
    if (!stored) return;  // no stored file: the row carries no figures
    const std::string bytes = stored->AsBytes();
    path = m_data.MakeTempFileName(m_tempFolder);
    if (path.isEmpty()) throw std::runtime_error("Unable to make a temporary file in " + m_tempFolder.toStdString());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.flush())
      throw std::runtime_error("Unable to save file " + path.toStdString() + ": " + file.errorString().toStdString());
  });
  if (at == dbrun::TAtLoad::Current) m_cons.AddQueryRow(row, path, groupField, true);
  return at;
}

void TDBAnalysisForm::RunAnalysis() {
  // The report covers the filter the panel shows, or none: a value that
  // does not read is told, never run past with the last good filter.
  const kquery::Rendering filter = m_panel->RunFilter();
  if (!filter.refusal.isEmpty()) {
    ShowWarning(filter.refusal);
    m_tabs->setCurrentIndex(1);
    m_panel->FocusRefusedValue();
    return;
  }
  // The filter the report query holds is the panel's, unless its last
  // change met a failure of the database, which is met again here.
  if (OneLine(filter.filter.sql) != m_filter.sql || filter.filter.params != m_filter.params)
    SetFilter(filter);
  // The report covers the database as it is now: its query read again, as
  // one statement, rather than the rows it held since it was last opened.
  RebuildReportQuery();
  const QString group = m_reportGroup->currentText();
  if (m_reportQuery.GetRecordCount() == 0) {
    // No report of nothing: which filter left every property out is said.
    ShowWarning(EmptyReportReason(group, !m_filter.sql.isEmpty(), [this](const QString& g, bool withFilter) {
      TzrQuery q;
      q.SetDatabase(&m_data.Database());
      q.SetSQL(db::ToEngine(ReportQueryText(m_reportBase, g, withFilter ? m_filter.sql : QString())));
      if (withFilter) kquery::BindFilterParams(q.Params(), m_filter.params);
      q.Open();
      const int rows = static_cast<int>(q.GetRecordCount());
      q.Close();
      return rows;
    }));
    return;
  }
  const QString groupField = group == kAllGroups ? QString() : group;
  const bool recalculate = m_recalculate->isChecked();
  const int count = int(m_reportQuery.GetRecordCount());
  bool cancelled = false;
  bool refused = false;
  QString stopped;  // the database's answer that stopped the run, with how far it came
  QStringList deleted, changed;  // the properties left out as they changed after the query was read
  {
    TLongRun run(this, m_start);
    // Running ends on every path, a failure of the steps below included, so
    // that Close and Escape keep working.
    m_running = true;
    const auto ended = qScopeGuard([this] {
      m_running = false;
      m_progress->setValue(m_progress->maximum());
    });
    m_cons.Clear();
    m_progress->setRange(0, count);
    m_progress->setValue(0);
    m_reportQuery.DisableControls();
    const auto resumed = qScopeGuard([this] {
      // The grid shows the query from its first row again, which reads it:
      // over a lost connection that fails, and the next action reads the
      // query anew.
      try {
        if (m_reportQuery.Active()) m_reportQuery.First();
      } catch (const EzrDatabaseError&) {
      }
      try {
        m_reportQuery.EnableControls();
      } catch (const EzrDatabaseError&) {
      }
    });
    int done = 0;  // rows taken to their end
    std::unique_ptr<dbrun::TRevisionReader> reader;  // recalculating: made by the first row
    try {
      // The rows counted at the start, and no read beyond the last.
      for (m_reportQuery.First(); done < count && !m_reportQuery.Eof();) {
        if (m_rowHook) m_rowHook(done);
        if (!run.Step()) break;
        m_closeWhenStopped = false;  // a close asked for in that step was answered No
        const QString name = db::Text(m_reportQuery, "Name");
        try {
          switch (AddRow(groupField, recalculate ? &reader : nullptr)) {
            case dbrun::TAtLoad::Current: break;
            case dbrun::TAtLoad::Deleted: deleted << name; break;
            case dbrun::TAtLoad::Changed: changed << name; break;
          }
        } catch (const EDCFRefused& e) {
          // No report with that valuation's DCF figures as 0.
          m_cons.Clear();
          ShowCalculationProblem(QString::fromUtf8(e.what()));
          refused = true;
          break;
        } catch (const EFiguresNotShown& e) {
          // Nor with totals of noise digits.
          m_cons.Clear();
          ShowCalculationProblem(QString::fromUtf8(e.what()));
          refused = true;
          break;
        } catch (const EValuationDamaged& e) {
          // Nor with the figures of the part of a stored file cut short.
          m_cons.Clear();
          ShowError(e.Message() + QLatin1Char('.'));
          refused = true;
          break;
        }
        ++done;
        m_progress->setValue(m_progress->value() + 1);
        if (done < count) m_reportQuery.Next();
      }
    } catch (const EzrDatabaseError& e) {
      // A read of the run the database did not answer (a lost connection):
      // no report of part of the properties.
      m_cons.Clear();
      stopped = QStringLiteral("The report stopped after %1; nothing was printed.\n").arg(HowFar(done, count)) +
                m_data.EndText(e);
    }
    cancelled = run.Cancelled();
  }
  if (!stopped.isEmpty()) {
    ShowError(stopped);
    refused = true;
  }
  if (!refused && !cancelled) {
    if (const QString meanwhile = LeftOutMeanwhileText(deleted, changed, QStringLiteral("View Report"));
        !meanwhile.isEmpty()) {
      ShowWarning(meanwhile);
      refused = m_cons.Portfolio().empty();  // no report of nothing: every property was left out
    }
  }
  if (!cancelled && !refused && m_report)
    m_report(m_cons, groupField.isEmpty() ? QStringLiteral("consport.frf") : QStringLiteral("consgroup.frf"));
  m_start->setText(QStringLiteral("&Report"));
  if (cancelled && m_closeWhenStopped) QDialog::reject();
  m_closeWhenStopped = false;
}
