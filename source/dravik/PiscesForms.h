// The small windows of the PISCES exchange: the message window that lists a
// file's notes and errors, the chooser of the property to open, the password
// prompt of zipped files, and the progress dialog of long imports.

#ifndef DRAVIK_PISCESFORMS_H
#define DRAVIK_PISCESFORMS_H

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// "PISCES": a caption, a message line and the read-only list of messages.
class TPiscesMsgForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TPiscesMsgForm)

 public:
  TPiscesMsgForm(const QString& caption, const QString& message, const QStringList& lines, QWidget* owner = nullptr);

  QLabel* Message;
  QPlainTextEdit* Messages;
};

// "Open PISCES File": the file's properties, the first one selected.
class TOpenPiscesForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TOpenPiscesForm)

 public:
  explicit TOpenPiscesForm(const QStringList& names, QWidget* owner = nullptr);
  int SelectedIndex() const;  // -1 when nothing is selected

  QLabel* lblVersion;
  QLabel* lblCreated;
  QLabel* lblWith;
  QLabel* lblBy;
  QListWidget* Properties;
  QPushButton* btnOpen;
  QPushButton* btnCancel;
};

// "Password": the password of a zipped file, shown as "*".
class TGetPasswordForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TGetPasswordForm)

 public:
  explicit TGetPasswordForm(const QString& current, QWidget* owner = nullptr);

  QLineEdit* Password;
};

// "Progress": a few lines of text, a bar and a Cancel button; shown without
// blocking while an operation polls Cancelled().
class TProgressDlgForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TProgressDlgForm)

 public:
  explicit TProgressDlgForm(QWidget* owner = nullptr);

  void AddMessage(const QString& html);  // one more line of simple HTML
  void SetMax(int n);                    // maximum n, step 1
  void StepIt();
  // Processes pending events, then tells whether Cancel was clicked.
  bool Cancelled();
  void btnCancelClick() { m_cancelled = true; }
  // Escape asks to cancel, as the Cancel button does; the caller closes.
  void reject() override { btnCancelClick(); }

  QLabel* HTMLabel;
  QProgressBar* ProgressBar;
  QPushButton* btnCancel;

 private:
  bool m_cancelled = false;
};

#endif  // DRAVIK_PISCESFORMS_H
