// TEmailForm: sends reports of the active valuation as PDF files, and the
// valuation file itself when asked, as attachments of a new message in the
// desktop's mail client. The attachments are written to the program's
// private temporary folder; they are deleted when the message is not handed
// over.

#ifndef DRAVIK_EMAILFRM_H
#define DRAVIK_EMAILFRM_H

#include <QDialog>

class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class TKelvo;

// What the email window needs of the window that opens it (the main window).
class IEmailHost {
 public:
  virtual ~IEmailHost() = default;
  // The valuation in front when Send is pressed, null when none, and the
  // file name its attachment takes (set only for a valuation returned).
  virtual TKelvo* FrontValuation(QString* attachmentName) = 0;
  // Checks (dialog mode) and calculates `kelvo` for output; false stops the send.
  virtual bool PrepareForOutput(TKelvo& kelvo) = 0;
};

class TEmailForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TEmailForm)

 public:
  // `host` (null: nothing is sent) outlives the window.
  TEmailForm(TKelvo& kelvo, QWidget* owner, IEmailHost* host);

  static int ReportCount();
  static QString ReportTitle(int index);     // empty for another index
  static QString ReportTemplate(int index);  // empty for another index
  // One report as "<title>.pdf" in the temporary folder; its file name, or
  // empty with the reason in `layoutError` when its layout cannot be read
  // or would print without end (no file is written then).
  static QString MakeReportPDF(const QString& templateFile, const QString& title,
                               QString* layoutError);

  QListWidget* Reports() const { return m_reports; }
  QCheckBox* SendValuation() const { return m_sendValuation; }
  QProgressBar* Progress() const { return m_progress; }
  QPushButton* SendButton() const { return m_send; }

  void cmdSendClick();

 private:
  TKelvo& m_kelvo;
  IEmailHost* m_host;
  QListWidget* m_reports;
  QCheckBox* m_sendValuation;
  QProgressBar* m_progress;
  QPushButton* m_send;
};

#endif  // DRAVIK_EMAILFRM_H
