// TValidateMsgForm: the warning shown for one validation finding, with the
// answers Ignore (default), Ignore All and Cancel. The message is HTML whose
// record names are already escaped; <B> shows bold.

#ifndef DRAVIK_VALIDATEMSGFRM_H
#define DRAVIK_VALIDATEMSGFRM_H

#include <QDialog>

#include "KelvoValidate.h"

class QLabel;
class QPushButton;

class TValidateMsgForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TValidateMsgForm)

 public:
  enum Result { IgnoreResult = 10, AllResult = 11, CancelResult = QDialog::Rejected };

  explicit TValidateMsgForm(QWidget* parent = nullptr);
  void SetMessage(const QString& html);
  QString Message() const;

  QPushButton* IgnoreButton() const { return m_ignore; }
  QPushButton* IgnoreAllButton() const { return m_all; }
  QPushButton* CancelButton() const { return m_cancel; }

  // Shows one finding through the prompter and maps the result; any way of
  // closing other than Ignore or Ignore All means stop.
  static WarnAnswer Ask(const QString& html);
  // Tells a finding that stops the output, as an error message in plain
  // text (the names unescaped, without the bold tags).
  static void Refuse(const QString& html);

 private:
  QLabel* m_label;
  QPushButton* m_ignore;
  QPushButton* m_all;
  QPushButton* m_cancel;
};

#endif  // DRAVIK_VALIDATEMSGFRM_H
