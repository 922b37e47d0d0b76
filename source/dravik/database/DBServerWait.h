// A wait on the database server as the user sees it.
//
// TServerWait is the observer of the UI thread's waits on the server: the
// transport calls it about every 50 ms while a connect, a login or a
// request waits. Once a wait has lasted showAfterMs it shows the window of
// the wait (TServerWaitForm), application-modal: what it waits for and for
// how long, with Cancel (also Escape). From then on each call runs the
// event loop once, so the windows repaint, while the modality keeps every
// other window's input (menus, keys, clicks, closing) from the document.
// Cancel ends the wait as a lost connection, told as any other. The window
// closes when the wait ends. A login the server keeps in its queue (it
// says so as long as the login waits: TzrWaitPhase::Queued) is shown as
// waiting for its turn, with the logins ahead of it, for as long as that
// takes.
//
// Nothing else reaches the database meanwhile: the transport refuses a
// request made from within the event loop (it would run inside the one
// waiting), and the loop never runs inside itself.
//
// UI thread only (the transport calls it from the thread that set it).

#ifndef DRAVIK_DATABASE_DBSERVERWAIT_H
#define DRAVIK_DATABASE_DBSERVERWAIT_H

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "ZandrelClient.h"

class QLabel;
class QPushButton;

class TServerWaitForm final : public QDialog {
  Q_OBJECT

 public:
  TServerWaitForm();
  bool Cancelled() const { return m_cancelled; }
  // Shown for a new wait: not cancelled yet.
  void Restart() { m_cancelled = false; }
  // The text shown for a wait of `waitedMs` of at most `boundMs` (0: no
  // bound); for a queued login, `ahead` logins go before it.
  static QString Text(TzrWaitPhase phase, const QString& server, uint32_t waitedMs, uint32_t boundMs,
                      uint32_t ahead = 0);

  QLabel* lblWait;
  QPushButton* btnCancel;

 protected:
  // Escape, Cancel and closing the window cancel the wait; the window stays
  // until the wait has ended.
  void reject() override { m_cancelled = true; }

 private:
  bool m_cancelled = false;
};

class TServerWait final : public TzrWaitObserver {
 public:
  // serverName: the server as the user named it.
  TServerWait(std::function<QString()> serverName, uint32_t showAfterMs);
  ~TServerWait() override;
  TServerWait(const TServerWait&) = delete;
  TServerWait& operator=(const TServerWait&) = delete;

  bool StillWaiting(TzrWaitPhase phase, uint32_t waitedMs, uint32_t boundMs) override;
  void WaitEnded() override;
  void LoginQueued(uint32_t ahead) override { m_ahead = ahead; }
  // The window while a wait shows it, else null.
  TServerWaitForm* Form() const { return m_shown ? m_form.get() : nullptr; }

 private:
  std::function<QString()> m_serverName;
  const uint32_t m_showAfterMs;
  std::unique_ptr<TServerWaitForm> m_form;  // made when first shown
  bool m_shown = false;   // shown for the wait running (an arrow cursor pushed)
  bool m_inLoop = false;  // running the event loop
  uint32_t m_ahead = 0;   // logins ahead of the wait's, as the server last told
};

#endif  // DRAVIK_DATABASE_DBSERVERWAIT_H
