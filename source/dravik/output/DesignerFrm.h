// TDesignerForm: the report designer. A template is a text file, so the
// design itself happens in the desktop's text editor, on a private working
// copy; this window saves the copy back under the save rules: a read-only
// template is never overwritten ("Save As" to a new file instead), a copy
// the report would refuse is not saved (the reason is shown, with its line,
// and the file is left as it was), and every save goes through the
// safe-save module. Closing it, by any means, while the working copy differs
// from the template asks first, as an editor does: Save (under the same
// rules; a refused save keeps the designer open), Discard or Cancel (the
// default, which keeps it open). The copy is removed as it closes.

#ifndef DRAVIK_DESIGNERFRM_H
#define DRAVIK_DESIGNERFRM_H

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class TReport;
class TReportSources;

class TDesignerForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDesignerForm)

 public:
  // Makes the working copy of the report's template (empty for a report
  // without a file) in the temporary folder `tempDir`. With `sources` (the
  // data the report runs over, kept by the caller) a save checks the copy as
  // the report's run does; without, as the layout is read.
  TDesignerForm(TReport& report, const QString& tempDir, QWidget* parent = nullptr,
                const TReportSources* sources = nullptr);
  ~TDesignerForm() override;

  QString WorkingCopy() const { return m_copy; }
  bool Saved() const { return m_saved; }

  // Opens the working copy in the text editor.
  void EditExecute();
  // Save to the report's file (Save As when it has none); true when saved.
  bool SaveExecute();
  bool SaveAsExecute();

  static bool IsReadOnlyFile(const QString& file);

  // Whether the designer may close: true when the working copy holds
  // nothing the template does not, else as the user answers the question.
  bool CanClose();
  void done(int result) override;  // asks CanClose first

  // Called after every save, once the report holds the saved template.
  std::function<void()> OnSaved;

 private:
  bool SaveReport(const QString& file);
  bool CopyDiffers() const;
  void ShowName();

  TReport& m_report;
  const TReportSources* m_sources;
  QString m_copy;  // the working copy
  QLabel* m_name;
  bool m_saved = false;
};

// Runs the designer modally on the report (whose data are `sources`, when
// given); true when a save was made (the report then holds the saved
// template). `onSaved`, when given, is called after each save, while the
// designer is still open.
bool RunReportDesigner(TReport& report, QWidget* parent, const TReportSources* sources = nullptr,
                       std::function<void()> onSaved = {});

#endif  // DRAVIK_DESIGNERFRM_H
