// The status window of long reads: one or more centred lines of simple
// HTML, shown without blocking while the UI thread works.

#ifndef DRAVIK_MSGFRM_H
#define DRAVIK_MSGFRM_H

#include <QDialog>

class QLabel;

class TMessageForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TMessageForm)

 public:
  // Centred on `owner` (the main window) when there is one.
  explicit TMessageForm(QWidget* owner = nullptr);

  void Clear();
  // One more centred paragraph; `html` is simple HTML (callers escape
  // outside text).
  void AddLine(const QString& html);

  QLabel* HTMLabel;
};

#endif  // DRAVIK_MSGFRM_H
