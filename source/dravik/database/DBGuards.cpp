#include "DBGuards.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QWidget>

#include "Prompter.h"
#include "ZandrelClient.h"

THourglass::THourglass() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

THourglass::~THourglass() { QApplication::restoreOverrideCursor(); }

TTransaction::TTransaction(TzrDatabase& database, std::initializer_list<TzrTable*> tables, Durability durability)
    : m_database(database), m_tables(tables) {
  std::vector<TzrTransactionTable> list;
  for (TzrTable* t : tables) list.push_back({t->TableName(), t->EngineClientCursor()});
  // The setting counts at the start; the database keeps its own for others.
  const bool failSafe = m_database.FailSafe;
  m_database.FailSafe = failSafe || durability == Durability::FailSafe;
  try {
    m_database.StartTransactionWith(list, false);
  } catch (...) {
    m_database.FailSafe = failSafe;
    throw;
  }
  m_database.FailSafe = failSafe;
  m_open = true;
}

TTransaction::~TTransaction() {
  if (!m_open) return;
  try {
    CancelPendingRows();
    m_database.Rollback();
  } catch (...) {
    // Leaving a scope must not throw; the engine rolls back what a lost
    // session left open.
  }
}

void TTransaction::CancelPendingRows() {
  // A write that failed half-way (a refused value, a lost connection) can
  // leave a row in edit or insert state; the next browse-mode check would
  // post it, outside this transaction.
  for (TzrTable* t : m_tables) {
    const TDataSetState state = t->State();
    if (state != dsEdit && state != dsInsert) continue;
    try {
      t->Cancel();
    } catch (...) {
      // The rollback below still undoes what reached the engine.
    }
  }
}

void TTransaction::Commit() {
  try {
    m_database.Commit();
  } catch (const EzrDatabaseError& e) {
    // Sent, but the answer lost with the connection. A commit that never
    // went out whole cannot have been made: the server rolls the
    // transaction back with the lost session, as for any earlier request.
    if (e.ErrorCode() == zrecLostCommunication && TzrBasePooledTransport::LastRequestSent()) {
      m_open = false;  // nothing left to roll back from here
      throw ECommitUnanswered(e.ErrorCode(), e.ErrorText());
    }
    throw;
  }
  m_open = false;
}

void TTransaction::Rollback() {
  m_open = false;
  CancelPendingRows();
  m_database.Rollback();
}

TLongRun::TLongRun(QWidget* window, QAbstractButton* button) : m_button(button) {
  m_caption = button->text();
  button->setText(QStringLiteral("Cancel"));
  m_connection = QObject::connect(button, &QAbstractButton::clicked, button, [this] { m_cancelAsked = true; });
  Lock(window);
}

TLongRun::~TLongRun() {
  for (const QPointer<QWidget>& w : m_locked)
    if (w) w->setEnabled(true);
  QObject::disconnect(m_connection);
  if (m_button) m_button->setText(m_caption);
}

void TLongRun::Lock(QWidget* parent) {
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w == m_button || w->isWindow()) continue;
    if (w->isAncestorOf(m_button)) {
      Lock(w);
    } else if (w->isEnabled()) {
      w->setEnabled(false);
      m_locked << w;
    }
  }
}

bool TLongRun::Step() {
  QApplication::processEvents();
  if (m_cancelAsked && !m_cancelled) {
    m_cancelAsked = false;
    m_cancelled = Prompt().Question(QStringLiteral("Are you sure you want to cancel?"), false) == Answer::Yes;
  }
  return !m_cancelled;
}
