// Scoped guards of database mode's operations:
//
//   THourglass    the busy cursor from construction to destruction;
//   TTransaction  one transaction over named open tables, committed by
//                 Commit and rolled back when the scope is left without it
//                 (an exception included); a rollback first cancels the
//                 row a table was still editing or inserting, so that no
//                 later post stores it half-written; a commit sent whole
//                 whose answer never came (the connection lost) raises
//                 ECommitUnanswered, one lost before it went out the lost
//                 connection's own error;
//   TLongRun      a long operation of a form: its start button reads
//                 "Cancel", the rest of the window is locked, and Step,
//                 called before each row or file, processes pending events
//                 and tells whether the user confirmed the cancel.
//
// UI thread only.

#ifndef DRAVIK_DATABASE_DBGUARDS_H
#define DRAVIK_DATABASE_DBGUARDS_H

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <initializer_list>
#include <vector>

#include "ZandrelClient.h"

class QAbstractButton;
class QWidget;
class TzrDataset;
class TzrTable;

class THourglass final {
 public:
  THourglass();
  ~THourglass();
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;
};

// The connection was lost with a commit sent: whether the server made it
// is not known. Carries the lost connection's code and text.
class ECommitUnanswered final : public EzrDatabaseError {
 public:
  using EzrDatabaseError::EzrDatabaseError;
};

class TTransaction final {
 public:
  enum class Durability {
    Plain,     // the database's own setting
    FailSafe,  // journalled: a server stopped during the commit leaves all or nothing of it
  };
  // Starts a transaction over the tables (each must be open, else
  // "Table %d (%s) must be active" is raised and nothing is started).
  TTransaction(TzrDatabase& database, std::initializer_list<TzrTable*> tables,
               Durability durability = Durability::Plain);
  // Rolls back unless committed or rolled back already; a failing rollback
  // (or cancel) is swallowed here (the engine's own recovery takes over).
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  void Commit();
  // Cancels the tables' pending edits or inserts, then rolls back.
  void Rollback();
  bool Open() const { return m_open; }

 private:
  void CancelPendingRows();
  TzrDatabase& m_database;
  std::vector<TzrTable*> m_tables;  // not owned; outlive the transaction
  bool m_open = false;
};

class TLongRun final {
 public:
  // `button` (inside `window`) becomes "Cancel"; every other control of the
  // window is disabled until the run ends.
  TLongRun(QWidget* window, QAbstractButton* button);
  ~TLongRun();
  TLongRun(const TLongRun&) = delete;
  TLongRun& operator=(const TLongRun&) = delete;

  // Processes pending events; after a click on Cancel asks "Are you sure you
  // want to cancel?". False once the user said Yes.
  bool Step();
  bool Cancelled() const { return m_cancelled; }

 private:
  void Lock(QWidget* parent);
  QPointer<QAbstractButton> m_button;
  QMetaObject::Connection m_connection;
  QString m_caption;
  QList<QPointer<QWidget>> m_locked;
  bool m_cancelAsked = false;
  bool m_cancelled = false;
};

#endif  // DRAVIK_DATABASE_DBGUARDS_H
