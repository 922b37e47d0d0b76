// TChartForm: the chart window. It shows a chart drawn from a valuation's
// data sets, opens and saves chart definition files (".cht"), designs the
// chart in the setup dialog, prints it (A4, fitted to the page) and copies it
// to the clipboard as an image.

#ifndef DRAVIK_ANALYSIS_CHARTFRM_H
#define DRAVIK_ANALYSIS_CHARTFRM_H

#include <QDialog>
#include <memory>

class IChartData;
class QAction;
class QPrinter;
class TChartSetupForm;
class TKelvo;
namespace kchart {
class TChart;
class TChartWidget;
}  // namespace kchart

class TChartForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TChartForm)

 public:
  // `data` (not owned, may be null) feeds the series; it outlives the window.
  TChartForm(const IChartData* data, QWidget* owner);
  ~TChartForm() override;

  kchart::TChart& Chart();
  kchart::TChartWidget* ChartWidget() const { return m_widget; }
  TChartSetupForm& Setup() { return *m_setup; }
  QString FileName() const { return m_fileName; }
  bool Modified() const { return m_modified; }
  QPrinter& Printer() { return *m_printer; }
  QAction* Action(const char* name) const;

  // Reads a definition; the file name is not remembered. False when it
  // cannot be read; a file that is there but cannot be read as a chart is
  // named in a message with its fault (line and reason).
  bool LoadChart(const QString& file);
  bool SaveChart();
  bool SaveChartAs();
  void DesignChart();
  bool CanDiscard();

  void FileNew();
  void FileOpen();
  void FilePageOptions();
  void FilePreview();
  bool FilePrint();
  void EditCopy();

  void reject() override;  // closing asks CanDiscard

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Changed();
  bool WriteChart(const QString& file);
  static bool IsReadOnlyFile(const QString& file);

  const IChartData* m_data;
  kchart::TChartWidget* m_widget;
  std::unique_ptr<TChartSetupForm> m_setup;
  std::unique_ptr<QPrinter> m_printer;
  QString m_folder;    // where the file dialogs start: the delivered charts
  QString m_fileName;  // the file Save writes to; empty until a Save As succeeds
  bool m_modified = false;
};

// The chart actions of the main window over `valuation`: check it (not for
// the designer), calculate it, then show the delivered chart `file` (a name
// inside "charts/"), a chart file the user picks, or an empty chart to
// design, over the report data. A cancelled check or a calculation error
// (its message shown) gives no chart.
void ShowChart(TKelvo& valuation, const QString& file, QWidget* owner);
void ViewChart(TKelvo& valuation, QWidget* owner);
void DesignNewChart(TKelvo& valuation, QWidget* owner);

#endif  // DRAVIK_ANALYSIS_CHARTFRM_H
