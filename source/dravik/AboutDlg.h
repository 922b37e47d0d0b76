// TAboutForm: the About box, also shown as the splash while the program starts.
// Any click on it, or its 800 ms timer in splash mode, closes it; a splash
// frees itself once closed.

#ifndef DRAVIK_ABOUTDLG_H
#define DRAVIK_ABOUTDLG_H

#include <QDialog>

class QLabel;
class QTimer;

class TAboutForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TAboutForm)

 public:
  explicit TAboutForm(QWidget* owner = nullptr);

  void SetVersion(const QString& version);
  // Stay on top, show without waiting, paint at once, start the timer.
  void ShowSplash();
  void CloseBox();

  bool IsSplash() const { return m_splash; }
  QString VersionText() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* m_lblVersion;
  QTimer* m_timer;
  bool m_splash = false;
};

#endif  // DRAVIK_ABOUTDLG_H
