#include "ChartFrm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QShortcut>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "ChartData.h"
#include "ChartRenderer.h"
#include "ChartSetupFrm.h"
#include "ChartWidget.h"
#include "ChartXML.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "OutputSteps.h"
#include "PrintActions.h"
#include "Prompter.h"
#include "StartupDat.h"

namespace {

const QString kFilter = QStringLiteral("Charts (*.cht)|*.cht|All Files (*.*)|*.*");

void DrawOnPages(const kchart::TChart& chart, QPrinter& printer) {
  QPainter painter(&printer);
  if (!painter.isActive()) return;
  // Fitted to the page width, at most as high as the page.
  const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
  const double height = std::min(page.height(), page.width() * 0.65);
  kchart::Render(painter, QRectF(0, 0, page.width(), height), chart);
}

}  // namespace

TChartForm::TChartForm(const IChartData* data, QWidget* owner)
    : QDialog(owner), m_data(data), m_printer(std::make_unique<QPrinter>()) {
  setObjectName(QStringLiteral("ChartForm"));
  setWindowTitle(QStringLiteral("Chart"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  m_widget = new kchart::TChartWidget(this);
  m_widget->setObjectName(QStringLiteral("Chart"));
  m_widget->Chart().title = QStringLiteral("Chart");
  m_widget->installEventFilter(this);
  m_setup = std::make_unique<TChartSetupForm>(m_widget->Chart(), m_data, this);

  m_printer->setPageSize(QPageSize(QPageSize::A4));
  m_printer->setPageMargins(QMarginsF(12.7, 12.7, 12.7, 12.7), QPageLayout::Millimeter);

  auto* bar = new QMenuBar(this);
  auto* tools = new QToolBar(this);
  tools->setMovable(false);
  auto add = [&](QMenu* menu, const char* name, const QString& caption, QStyle::StandardPixmap icon, auto slot,
                 bool onToolbar) { AddWindowAction(this, menu, onToolbar ? tools : nullptr, name, caption, icon, slot); };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, "FileNew", QStringLiteral("New"), QStyle::SP_FileIcon, [this] { FileNew(); }, true);
  add(file, "FileOpen", QStringLiteral("Open..."), QStyle::SP_DialogOpenButton, [this] { FileOpen(); }, true);
  add(file, "FileSave", QStringLiteral("Save"), QStyle::SP_DialogSaveButton, [this] { SaveChart(); }, true);
  add(file, "FileSaveAs", QStringLiteral("Save As..."), QStyle::SP_CustomBase, [this] { SaveChartAs(); }, false);
  add(file, "FileDesign", QStringLiteral("Design"), QStyle::SP_FileDialogDetailedView, [this] { DesignChart(); }, true);
  add(file, "FilePageOptions", QStringLiteral("Page Options..."), QStyle::SP_CustomBase, [this] { FilePageOptions(); },
      false);
  add(file, "FilePreview", QStringLiteral("Preview"), QStyle::SP_FileDialogContentsView, [this] { FilePreview(); }, true);
  add(file, "FilePrint", QStringLiteral("Print"), QStyle::SP_ComputerIcon, [this] { FilePrint(); }, true);
  add(file, "FileExit", QStringLiteral("Exit"), QStyle::SP_CustomBase, [this] { reject(); }, false);
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  add(edit, "EditCopy", QStringLiteral("Copy"), QStyle::SP_CustomBase, [this] { EditCopy(); }, true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setMenuBar(bar);
  layout->addWidget(tools);
  layout->addWidget(m_widget, 1);
  // Escape closes the window wherever the focus is. Nothing in it takes the
  // focus but the menu bar, which keeps it once a menu opened by keys has
  // closed and would take every Escape after that; while a menu title is
  // still highlighted the menu bar takes Escape first, to leave it.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &TChartForm::reject);
  resize(900, 600);
  if (StartupData) m_folder = StartupData->ChartsDir;
}

TChartForm::~TChartForm() = default;

kchart::TChart& TChartForm::Chart() { return m_widget->Chart(); }

QAction* TChartForm::Action(const char* name) const { return findChild<QAction*>(QLatin1String(name)); }

void TChartForm::Changed() { m_widget->update(); }

bool TChartForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_widget && event->type() == QEvent::MouseButtonDblClick) {
    DesignChart();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool TChartForm::IsReadOnlyFile(const QString& file) {
  const QFileInfo info(file);
  return info.exists() && !info.isWritable();
}

bool TChartForm::LoadChart(const QString& file) {
  QString why;
  const bool ok = LoadChartFile(file, Chart(), m_data, &why);
  Changed();
  // A file that is there but no chart the program can read is named with
  // its fault; a missing one leaves the chart as it is without a word here.
  if (!ok && QFileInfo(file).isFile())
    ShowRefused(QStringLiteral("Chart"), QStringLiteral("Unable to open file %1.\n%2").arg(file, why));
  return ok;
}

// Writes the chart as `file`, refusing a read-only file; false (after the
// message) when it was not saved.
bool TChartForm::WriteChart(const QString& file) {
  if (IsReadOnlyFile(file)) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("This chart is read-only.   Please save to a new file."));
    return false;
  }
  if (!SaveChartFile(file, Chart())) {
    Prompt().Message(MsgKind::Information, QString(), "Unable to save file " + file);
    return false;
  }
  m_modified = false;
  return true;
}

bool TChartForm::SaveChart() { return m_fileName.isEmpty() ? SaveChartAs() : WriteChart(m_fileName); }

bool TChartForm::SaveChartAs() {
  const QString chosen = Prompt().SaveFileName(QStringLiteral("Save As"), m_folder, QString(), kFilter, "cht");
  if (chosen.isEmpty() || !WriteChart(chosen)) return false;
  m_fileName = chosen;
  setWindowTitle(QFileInfo(chosen).fileName());
  return true;
}

void TChartForm::DesignChart() {
  m_setup->LoadFromChart();
  const int result = Prompt().Exec(*m_setup);
  if (result == QDialog::Accepted) {
    Chart().title = m_setup->Title();
    m_modified = true;
  }
  Changed();  // series changes act at once, whatever the result
}

bool TChartForm::CanDiscard() {
  if (!m_modified) return true;
  QString text = QStringLiteral("Do you want to save the changes you made");
  text += m_fileName.isEmpty() ? QStringLiteral("?") : " to " + QFileInfo(m_fileName).fileName();
  switch (Prompt().Question(text, true)) {
    case Answer::Yes: return SaveChart();
    case Answer::No: m_modified = false; return true;
    case Answer::Cancel: return false;
  }
  return false;
}

void TChartForm::reject() {
  if (CanDiscard()) QDialog::reject();
}

void TChartForm::FileNew() {
  if (!CanDiscard()) return;
  m_setup->ClearChart();
  m_fileName.clear();
  Changed();
}

void TChartForm::FileOpen() {
  const QString chosen = Prompt().OpenFileName(QStringLiteral("Open"), m_folder, kFilter);
  if (chosen.isEmpty()) return;
  if (!LoadChart(chosen) && !QFileInfo(chosen).isFile())
    Prompt().Message(MsgKind::Information, QString(), "Unable to open file " + chosen);
}

void TChartForm::FilePageOptions() { RunPageSetup(*m_printer, this); }

void TChartForm::FilePreview() {
  RunPrintPreview(*m_printer, this, [this](QPrinter& printer) { DrawOnPages(Chart(), printer); });
}

bool TChartForm::FilePrint() {
  return RunPrint(*m_printer, this, [this](QPrinter& printer) { DrawOnPages(Chart(), printer); });
}

void TChartForm::EditCopy() {
  const QSize size = m_widget->size().isEmpty() ? QSize(800, 500) : m_widget->size();
  QGuiApplication::clipboard()->setImage(kchart::RenderImage(Chart(), size));
}

// ---------------------------------------------------------------------------
// The main window's chart actions

namespace {

// Runs the chart window over the report data of a freshly calculated
// valuation; `prepare` loads or picks its chart and returns false to show
// nothing.
template <typename Prepare>
void RunChartWindow(TKelvo& valuation, QWidget* owner, Prepare&& prepare) {
  if (!CalculateForOutput(valuation)) return;
  const TReportChartData data(KelvoDataModule());
  TChartForm form(&data, owner);
  if (!prepare(form)) return;
  form.setWindowState(Qt::WindowMaximized);
  Prompt().Exec(form);
}

}  // namespace

void ShowChart(TKelvo& valuation, const QString& file, QWidget* owner) {
  if (!ValidateForOutput(valuation)) return;
  const QString dir = StartupData ? StartupData->ChartsDir : QString();
  RunChartWindow(valuation, owner, [&](TChartForm& form) {
    form.LoadChart(dir + '/' + file);  // a file that cannot be read leaves the chart as it is
    return true;
  });
}

void ViewChart(TKelvo& valuation, QWidget* owner) {
  if (!ValidateForOutput(valuation)) return;
  const QString dir = StartupData ? StartupData->ChartsDir : QString();
  const QString chosen = Prompt().OpenFileName(QStringLiteral("Open"), dir, kFilter);
  if (chosen.isEmpty()) return;
  RunChartWindow(valuation, owner, [&](TChartForm& form) {
    form.LoadChart(chosen);
    return true;
  });
}

// The designer calculates without checking first.
void DesignNewChart(TKelvo& valuation, QWidget* owner) {
  RunChartWindow(valuation, owner, [](TChartForm&) { return true; });
}
