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
class TMainForm;

class TEmailForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TEmailForm)

 public:
  TEmailForm(TKelvo& kelvo, TMainForm* owner);

  static int ReportCount();
  static QString ReportTitle(int index);     // empty for another index
  static QString ReportTemplate(int index);  // empty for another index
  // One report as "<title>.pdf" in the temporary folder; its file name.
  static QString MakeReportPDF(const QString& templateFile, const QString& title);

  QListWidget* Reports() const { return m_reports; }
  QCheckBox* SendValuation() const { return m_sendValuation; }
  QProgressBar* Progress() const { return m_progress; }
  QPushButton* SendButton() const { return m_send; }

  void cmdSendClick();

 private:
  TKelvo& m_kelvo;
  TMainForm* m_owner;
  QListWidget* m_reports;
  QCheckBox* m_sendValuation;
  QProgressBar* m_progress;
  QPushButton* m_send;
};

#endif  // DRAVIK_EMAILFRM_H
