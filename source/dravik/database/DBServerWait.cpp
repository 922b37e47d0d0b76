/*
 * Turns the transport's repeated calls during a wait into a window with a Cancel button.
 * StillWaiting does nothing visible until the wait has lasted long enough, then shows the form,
 * refreshes its text and runs the event loop briefly on each call. Cancelling only sets a flag in
 * the form, which StillWaiting hands back as false. WaitEnded hides the form and resets the state,
 * and the same form serves the next wait.
 */
#include "DBServerWait.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TServerWaitForm::TServerWaitForm() {
  setObjectName(QStringLiteral("ServerWaitForm"));
  setWindowTitle(QStringLiteral("Database Server"));
  setWindowModality(Qt::ApplicationModal);
  lblWait = new QLabel(this);
  lblWait->setObjectName(QStringLiteral("lblWait"));
  lblWait->setMinimumWidth(420);
  lblWait->setWordWrap(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setDefault(true);
  connect(btnCancel, &QPushButton::clicked, this, &TServerWaitForm::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblWait);
  layout->addLayout(buttons);
}

QString TServerWaitForm::Text(TzrWaitPhase phase, const QString& server, uint32_t waitedMs, uint32_t boundMs,
                              uint32_t ahead) {
  QString what;
  switch (phase) {
    case TzrWaitPhase::Queued:
      // The server says it is working through the logins before this one:
      // no bound is near, each of its notices counts it afresh.
      return "Your login waits for its turn at the database server " + server +
             ", which checks the logins that came before it (" +
             (ahead == 0 ? QStringLiteral("yours is next") : QString::number(ahead) + " ahead of yours") + ").\n\n" +
             QString::number(waitedMs / 1000) +
             " s. The program waits as long as the server's queue takes; Cancel gives up the login.";
    case TzrWaitPhase::Connecting:
      what = "Connecting to the database server " + server + "...";
      break;
    case TzrWaitPhase::LoggingIn:
      what = "Waiting for the database server " + server + " to answer the login...";
      break;
    case TzrWaitPhase::Answering:
      what = "Waiting for the database server " + server + " to answer...";
      break;
  }
  // Elapsed time is rounded down and the bound up: 2999 ms of at most 4500 ms reads "2 s of at
  // most 5 s".
  what += "\n\n" + QString::number(waitedMs / 1000) + " s";
  if (boundMs)
    return what + " of at most " + QString::number((boundMs + 999) / 1000) +
           " s, then the connection counts as lost. Cancel ends the wait the same way.";
  return what + ". Cancel ends the wait as a lost connection.";
}

TServerWait::TServerWait(std::function<QString()> serverName, uint32_t showAfterMs)
    : m_serverName(std::move(serverName)), m_showAfterMs(showAfterMs) {}

// Takes back the arrow cursor if the observer goes while its window is still shown; after
// WaitEnded there is none left to take back.
TServerWait::~TServerWait() {
  if (m_shown) QApplication::restoreOverrideCursor();
}

bool TServerWait::StillWaiting(TzrWaitPhase phase, uint32_t waitedMs, uint32_t boundMs) {
  // A call from inside the event loop must not start the loop again, so it only reports the flag.
  // m_shown is tested first because the form may not exist yet, or may still carry the Cancel of
  // an earlier wait.
  if (m_inLoop || waitedMs < m_showAfterMs) return !(m_shown && m_form->Cancelled());
  if (!m_form) m_form = std::make_unique<TServerWaitForm>();
  m_form->lblWait->setText(
      TServerWaitForm::Text(phase, m_serverName ? m_serverName() : QString(), waitedMs, boundMs, m_ahead));
  if (!m_shown) {
    m_shown = true;
    // The form is reused, so an earlier Cancel has to be cleared before this wait reads the flag,
    // or it would end at once.
    m_form->Restart();
    // The action's busy cursor would hide that Cancel can be pressed.
    QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    m_form->show();
    m_form->activateWindow();
    m_form->btnCancel->setFocus();
  }
  m_inLoop = true;
  // Handles pending events for at most about 20 ms, so that control soon returns to the waiting
  // transport.
  QApplication::processEvents(QEventLoop::AllEvents, 20);
  m_inLoop = false;
  return !m_form->Cancelled();
}

void TServerWait::WaitEnded() {
  // Reset even when no window was shown, so a later login does not start with this one's queue
  // position.
  m_ahead = 0;
  if (!m_shown) return;
  m_form->hide();
  QApplication::restoreOverrideCursor();
  m_shown = false;
}
