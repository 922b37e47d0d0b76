/*
 * Fills a new database from the older one's text dumps and valuation files, behind a dialog that
 * shows the phase, the progress and the outcome. StartImport checks the user's choices and starts
 * RunImport as a guarded run; RunImport reads and checks the input in phases 1 to 3, then makes
 * the tables and has ImportRows fill them in phases 4 to 10. Imported rows are committed one by
 * one, so a cancel, a failure or a lost connection keeps what was stored until then, and the
 * counts in m_stored tell how much that is. Password hashing runs on background threads from
 * before the first property is written until the users' phase needs the results.
 */
#include "DBImportFrm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QProgressBar>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DBCheckDat.h"
#include "DBFolderEdit.h"
#include "DBGuards.h"
#include "DBImportDumps.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"
#include "StartupDat.h"

namespace {


// Sets a date column unless the date is none (0).
void SetDate(TzrTable& table, const char* column, double days) {
  // 0 is the rows' mark for "none". Written as a value it would become a real date, 30 December
  // 1899, so the column is left untouched instead.
  if (days != 0) db::SetDateTime(table.FieldByName(column), days);
}

// A failure of the import after something was written.
class EImportFailed : public std::runtime_error {
 public:
  // The text goes through UTF-8 both ways (toStdString here, fromStdString in Why), so file and
  // user names in it survive whatever the system's code page.
  explicit EImportFailed(const QString& why) : std::runtime_error(why.toStdString()) {}
  QString Why() const { return QString::fromStdString(what()); }
};

// Hashes passwords in the background, on as many threads as the process
// may use cores, in the order given, so that hashing (slow on purpose)
// overlaps the writing of the other tables and itself. The owner takes
// each hash when it needs it. The hasher is called from the pool's
// threads; everything else from the owner's thread.
class TPasswordPool final {
 public:
  // An empty password gets no hash (Take answers it empty at once).
  TPasswordPool(std::function<QString(const QString&)> hasher, std::vector<QString> passwords)
      : m_hasher(std::move(hasher)), m_passwords(std::move(passwords)), m_hashes(m_passwords.size()),
        m_done(m_passwords.size(), false) {
    // No more threads than there are passwords to hash: 3 passwords on 8 cores start 3 threads, 40
    // start 8, and none at all start no thread. The inner max covers an idealThreadCount that
    // cannot tell the cores and answers less than 1.
    size_t work = 0;
    for (const QString& p : m_passwords) work += p.isEmpty() ? 0 : 1;
    const size_t threads = std::min(work, size_t(std::max(1, QThread::idealThreadCount())));
    for (size_t t = 0; t < threads; ++t) m_threads.emplace_back([this] { Work(); });
  }
  // Starts no new hash and waits for those under way.
  ~TPasswordPool() {
    m_stop = true;
    // A std::thread destroyed while still joinable ends the process, and the threads use this
    // object's members, so they must be finished before those go. When an exception leaves
    // ImportRows this wait lasts at most one hash per thread.
    for (std::thread& t : m_threads) t.join();
  }
  // The running threads hold this object's address, so it must stay where it was made.
  TPasswordPool(const TPasswordPool&) = delete;
  TPasswordPool& operator=(const TPasswordPool&) = delete;

  // Whether password i is hashed (it is not empty).
  bool Hashes(size_t i) const { return !m_passwords[i].isEmpty(); }

  // The hash of password i; empty when it has none or hashing failed.
  // Waits for it, running `idle` every tenth of a second meanwhile.
  QString Take(size_t i, const std::function<void()>& idle) {
    // Must come before the wait: Work skips empty passwords without setting m_done, so waiting for
    // one would not end.
    if (!Hashes(i)) return QString();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_done[i]) {
      // The timeout can coincide with the hash being stored, so m_done is looked at again before
      // `idle` is run for nothing.
      if (m_ready.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout && !m_done[i]) {
        // `idle` runs without the lock because it may take a while, and the threads need the mutex
        // to hand in their hashes.
        lock.unlock();
        idle();
        lock.lock();
      }
    }
    return m_hashes[i];
  }

 private:
  void Work() {
    for (;;) {
      // The atomic increment gives each index to exactly one thread, so no password is hashed
      // twice. The counter runs past the end, once per thread, which is how each thread learns
      // that the work is used up.
      const size_t i = m_next++;
      if (i >= m_passwords.size() || m_stop) return;
      if (!Hashes(i)) continue;
      // Hashed outside the lock; inside it the threads would take turns and the pool would be no
      // faster than one thread.
      QString hash = m_hasher(m_passwords[i]);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hashes[i] = std::move(hash);
        m_done[i] = true;
      }
      // Notified after the lock is released, so that a waiting Take can get the mutex as soon as
      // it wakes.
      m_ready.notify_all();
    }
  }

  // This and the passwords are const, so the threads read them without the mutex. m_passwords must
  // stay declared before m_hashes and m_done, whose sizes the constructor takes from it.
  const std::function<QString(const QString&)> m_hasher;
  const std::vector<QString> m_passwords;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::vector<QString> m_hashes;  // guarded by m_mutex
  std::vector<bool> m_done;       // guarded by m_mutex
  std::atomic<size_t> m_next{0};
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;  // last: started once the rest is made
};

// A table's controls switched off for a phase, and on again however it
// ends.
class TControlsOff final {
 public:
  explicit TControlsOff(TzrTable& table) : m_table(table) { m_table.DisableControls(); }
  ~TControlsOff() {
    // A destructor that lets an exception out ends the process, and this one also runs while the
    // exception of a lost connection is on its way to RunImport.
    try {
      m_table.EnableControls();
    } catch (...) {
      // Over a lost connection the controls are read again later.
    }
  }
  TControlsOff(const TControlsOff&) = delete;
  TControlsOff& operator=(const TControlsOff&) = delete;

 private:
  TzrTable& m_table;
};

// "1 property", but "0 properties" and "2 properties".
QString Count(int n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

TDBImportForm::TDBImportForm(TMainData& data, const QString& workFolder, QWidget* parent)
    : TDBImportDialog(data, parent), m_workFolder(kelvo::IncludeTrailingDelimiter(workFolder)) {
  setObjectName(QStringLiteral("DBImportForm"));
  setWindowTitle(QStringLiteral("Import Database"));
  Separator = new QLineEdit(QStringLiteral("|"), this);
  Separator->setObjectName(QStringLiteral("Separator"));
  // One character at most, which lets StartImport take at(0) as the whole separator. The text is
  // not trimmed there, so a blank or a tab can be a separator too.
  Separator->setMaxLength(1);
  Separator->setMaximumWidth(40);
  Phase = new QLabel(QStringLiteral("Phase"), this);
  Phase->setObjectName(QStringLiteral("Phase"));
  Phase->setMinimumWidth(360);
  Phase->setWordWrap(true);
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setValue(0);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Separator:"), Separator);
  Arrange(QStringLiteral("Halvern  - RDM32 location:"), form, {Phase, Progress});
}

void TDBImportForm::StartImport() {
  const QString folder = QDir::fromNativeSeparators(Path->Edit->text().trimmed());
  // Asked at every start, not just when the dialog opens: a first import that got as far as making
  // tables leaves a database that is no longer empty, and a second one must be refused.
  if (!dbimport::ImportAllowed(m_data)) return;
  if (Separator->text().isEmpty()) {
    ShowError(QStringLiteral("No separator specified."));
    return;
  }
  // An empty path or one that is no folder counts as all four dumps missing, so the cases below
  // need no separate test for it.
  const QStringList missing = folder.isEmpty() || !QFileInfo(folder).isDir()
                                  ? dbimport::DumpNames()
                                  : dbimport::MissingDumps(folder);
  if (!missing.isEmpty()) {
    // Without the isEmpty test an empty path would make QDir look for the database file in the
    // process's current folder.
    const bool database =
        !folder.isEmpty() && QFileInfo(QDir(folder).filePath(dbimport::kDatabaseFile)).isFile();
    // The short message is for a folder with neither a dump nor the older database. The older
    // database itself without dumps, or an export with, say, two of the four dumps, gets the
    // export instructions with the missing names.
    if (missing.size() == dbimport::DumpNames().size() && !database) {
      ShowError(QStringLiteral("No database in that folder."));
    } else {
      ShowError(QStringLiteral("That folder holds no complete export of the Halvern database (missing: "
                           "%1). Export it "
                           "on Windows with Halvern's tools: run Quellmar.exe, then \"dbexp -n -s "
                           "%2 tavk1\" in the "
                           "database folder, and choose the folder holding property.txt, "
                           "valuatio.txt, rights_r.txt, "
                           "user_rec.txt and the valuation files.")
                .arg(missing.join(QStringLiteral(", ")), Separator->text()));
    }
    return;
  }
  const QChar separator = Separator->text().at(0);
  m_stopMessage.reset();
  RunGuarded([&](TLongRun& run) { RunImport(run, folder, separator); });
  // RunImport only leaves its message here; the box opens once RunGuarded has returned. The
  // message is copied and cleared first, so none is left over for the next start.
  if (m_stopMessage) {
    const auto [kind, text] = *m_stopMessage;
    m_stopMessage.reset();
    Prompt().Message(kind, windowTitle(), text);
  }
}

// The number simply counts the calls: three in RunImport, seven in ImportRows. Adding, dropping or
// moving a call changes the "/10" here and the "phase < 4" test in TellStop. repaint draws the
// label at once, as the work that follows may not return to the event loop for a while.
void TDBImportForm::IncPhase(const QString& text) {
  ++m_phase;
  m_phaseText = text;
  Phase->setText(QStringLiteral("Phase %1/10: %2").arg(m_phase).arg(text));
  Phase->repaint();
}

// Asked before each row. A refusal ends just the loop that asked; ImportRows still passes through
// its later phases, so m_phase goes on counting. Cancelled in phase 5, the run ends with m_phase
// at 10, and the phase kept here is the one the user is told.
bool TDBImportForm::Proceed(TLongRun& run) {
  if (run.Step()) return true;
  if (m_cancelPhase == 0) {
    m_cancelPhase = m_phase;
    m_cancelPhaseText = m_phaseText;
  }
  return false;
}

// Called after a row's commit, so `done` counts rows that are really stored. The two revision
// phases also report their progress through it.
void TDBImportForm::RowStored(int done) {
  Progress->setValue(done);
  if (TEST_RowStored) TEST_RowStored(m_phase, done);
}

void TDBImportForm::Finish(const QString& text) {
  Phase->setText(text);
  if (text != QStringLiteral("Completed")) Progress->setValue(0);
}

void TDBImportForm::RunImport(TLongRun& run, const QString& folder, QChar separator) {
  THourglass busy;
  m_phase = 0;
  Progress->setValue(0);

  // Opened before anything else, so that a work folder that cannot be written stops the import
  // while the database is still untouched. Truncate drops the notes of an earlier import; the log
  // stays empty when this one has none to tell.
  QFile log(m_workFolder + QStringLiteral("import.log"));
  if (!kelvo::ForceDirectories(m_workFolder) ||
      !log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ShowError(QStringLiteral("Unable to create the log file ") +
          QDir::toNativeSeparators(log.fileName()));
    Finish(QStringLiteral("Failed"));
    return;
  }

  // Phases 1 to 3: everything is read and checked before anything is
  // written.
  dbimport::RawDumps raw;
  dbimport::Dumps dumps;
  QString reason;
  IncPhase(QStringLiteral("Reading the exported files..."));
  bool ok = dbimport::ReadDumps(folder, separator, &raw, &reason);
  if (ok) {
    IncPhase(QStringLiteral("Checking the exported rows..."));
    // The order matters: CheckDumpTexts goes through the rows that ConvertDumps has just made. The
    // first check to fail skips the rest, and its reason is the one shown.
    ok = dbimport::ConvertDumps(raw, &dumps, &reason) && dbimport::CheckDumpTexts(m_data, dumps, &reason);
  }
  if (ok) {
    IncPhase(QStringLiteral("Checking the valuation files..."));
    ok = dbimport::CheckValuationFiles(folder, dumps, &reason);
  }
  if (!ok) {
    ShowError(reason + QStringLiteral(" Nothing was imported."));
    Finish(QStringLiteral("Failed"));
    return;
  }

  // Reset before the try block, since TellStop reads both however the run ends. A phase of 0 means
  // that no row loop has seen a cancel.
  m_stored = Stored();
  m_cancelPhase = 0;
  End end = End::Completed;
  QString why;
  bool unanswered = false;
  try {
    // ADMIN gets the importing administrator's password at once.
    m_data.CreateDatabase(m_data.LoginPasswordHash);
    // The new database starts with the Admin group and the ADMIN user. ImportRows adds to these
    // counts just for rows it appends, not for those two when it updates them: a dump with "Admin"
    // and four other groups ends at 5.
    m_stored.groups = m_stored.users = 1;
    if (!m_data.OpenTables()) throw EImportFailed(QStringLiteral("The new tables could not be opened."));
    ImportRows(run, kelvo::IncludeTrailingDelimiter(folder), dumps);
    // A cancel is no exception: ImportRows returns normally and the rows committed so far stay.
    if (run.Cancelled()) end = End::Cancelled;
  } catch (const EImportFailed& e) {
    end = End::Failed;
    why = e.Why();
  } catch (const EzrDatabaseError& e) {
    // The database's answer that ended the run, as every action's end is
    // told (TMainData::EndText): a lost connection marked for the next
    // action to make again, any other answer as a refusal in plain words.
    unanswered = dynamic_cast<const ECommitUnanswered*>(&e) != nullptr;
    // A commit without an answer counts as a lost connection whatever IsConnectionLost says. The
    // counts in m_stored rise after a commit returns, so the row in doubt is not in them, and
    // TellStop says so.
    end = unanswered || IsConnectionLost(e) ? End::Lost : End::Failed;
    // Called for a lost connection as well, although TellStop prints `why` just for a failure: the
    // call also marks the connection to be made again.
    why = m_data.EndText(e);
  } catch (const std::exception& e) {
    // EImportFailed is a std::exception too, so its own handler has to stay above this one, which
    // would read its UTF-8 text in the system's code page.
    end = End::Failed;
    why = QString::fromLocal8Bit(e.what());
  }
  if (end == End::Completed) {
    Finish(QStringLiteral("Completed"));
  } else {
    TellStop(end, why, unanswered);
  }
  // This box opens during the run, so after a cancel the user sees the notes first and the stop
  // message second.
  if (end == End::Completed || end == End::Cancelled) TellNotes(log, dumps.notes);
}

void TDBImportForm::TellStop(End end, const QString& why, bool unanswered) {
  // A cancel that no row loop noticed leaves m_cancelPhase at 0; then the phase the run had
  // reached is named.
  const int phase = end == End::Cancelled && m_cancelPhase > 0 ? m_cancelPhase : m_phase;
  const QString phaseText = end == End::Cancelled && m_cancelPhase > 0 ? m_cancelPhaseText : m_phaseText;
  const QString where = phase < 4 ? QStringLiteral("while the new tables were being made")
                                  : QStringLiteral("in phase %1/10 (%2)").arg(phase).arg(phaseText);
  QString head;
  switch (end) {
    case End::Cancelled:
      head = QStringLiteral("Cancelled %1.").arg(where);
      break;
    case End::Lost:
      head = QStringLiteral("Stopped %1: the connection to the database server was lost.").arg(where);
      // A connection refused for another certificate says so, naming both.
      if (const QString refused = m_data.RefusedCertificateText(); !refused.isEmpty()) head += '\n' + refused;
      break;
    case End::Failed:
    case End::Completed:
      // Both texts go in with one arg call, so a "%1" or "%2" inside the database's answer is not
      // taken for a place to fill.
      head = QStringLiteral("Failed %1: %2").arg(where, why);
      break;
  }
  const Stored& s = m_stored;
  // Names the built-in row within the count: 1 gives "1 user (ADMIN)", 3 gives "3 users (ADMIN
  // among them)", and 0, when the tables were not made, names nobody.
  const auto among = [](int n, const char* one, const char* many, const char* admin) {
    if (n == 0) return Count(n, one, many);
    return Count(n, one, many) + (n == 1 ? QStringLiteral(" (%1)").arg(QLatin1String(admin))
                                         : QStringLiteral(" (%1 among them)").arg(QLatin1String(admin)));
  };
  QString stored = QStringLiteral("Stored in the database: %1, %2, %3, %4, %5 and %6.")
                       .arg(Count(s.properties, "property", "properties"),
                            Count(s.lookups, "lookup value", "lookup values"),
                            Count(s.valuations, "valuation", "valuations"),
                            Count(s.files, "valuation file", "valuation files"),
                            among(s.groups, "user group", "user groups", "Admin"),
                            among(s.users, "user", "users", "ADMIN"));
  if (unanswered)
    stored += QStringLiteral(" The last row was being stored as the connection went: whether it was stored cannot "
                             "be told.");
  const QString again = QStringLiteral(
      "The database is no longer empty, so nothing can be imported into it. To import again, start with a new, "
      "empty database: in Database Admin, delete this database (Databases, Delete) or connect to another "
      "database without tables, then Import.");
  Finish(head + QLatin1Char('\n') + stored);
  QString text = head + QStringLiteral("\n\n") + stored + QStringLiteral("\n\n") + again;
  if (end == End::Lost)
    text += QStringLiteral(" The next database action connects to the server again.");
  // Shown once the run has given the buttons back (see StartImport).
  m_stopMessage = {end == End::Cancelled ? MsgKind::Information : MsgKind::Error, text};
}

// The notes come from ConvertDumps and cover all rows of the dumps, so after a cancel they may
// name rows that were not imported.
void TDBImportForm::TellNotes(QFile& log, const QStringList& notes) {
  if (notes.isEmpty()) return;
  for (const QString& n : notes) log.write(ToEngineText(n) + "\r\n");
  log.flush();
  // The first lines in the box; all of them in the log.
  constexpr int kShown = 20;
  QString text = notes.size() == 1
                     ? QStringLiteral("One value of the exported rows could not be read as written:")
                     : QStringLiteral("%1 values of the exported rows could not be read as written:").arg(notes.size());
  // With 23 notes the box shows the first 20 and "... and 3 more.", while all 23 go to the log.
  text += QLatin1Char('\n') + notes.mid(0, kShown).join(QLatin1Char('\n'));
  if (notes.size() > kShown) text += QStringLiteral("\n... and %1 more.").arg(notes.size() - kShown);
  text += QStringLiteral("\nThey are listed in %1.").arg(QDir::toNativeSeparators(log.fileName()));
  Prompt().Message(MsgKind::Warning, windowTitle(), text);
}

// The phases build on each other: valuations refer to property IDs, the valuation data needs the
// IDs the valuation rows were given, and users need their groups. Each imported row has its own
// transaction, and its count rises after the commit, so m_stored stays right wherever an exception
// ends the run.
void TDBImportForm::ImportRows(TLongRun& run, const QString& folder, const dbimport::Dumps& dumps) {
  TzrDatabase& database = m_data.Database();
  TUserData& userData = m_data.UserData();
  const auto count = [this](size_t n) {
    Progress->setMaximum(int(n));
    Progress->setValue(0);
  };

  // The users' passwords, hashed meanwhile. ADMIN keeps the importing
  // administrator's password; the older ADMIN's is hashed only for an
  // ADMIN that has none.
  const bool adminHasPassword = !m_data.LoginPasswordHash.isEmpty();
  std::vector<QString> passwords;
  // Every user gets an entry, even an empty one, because the users' phase asks the pool by the
  // position in dumps.users. Leaving ADMIN out would shift every later user to another's hash.
  for (const dbimport::UserRow& u : dumps.users)
    passwords.push_back(u.user == QLatin1String("ADMIN") && adminHasPassword ? QString() : u.password);
  TPasswordPool hashes(userData.Hasher, std::move(passwords));

  IncPhase(QStringLiteral("Importing properties..."));
  TzrTable& property = m_data.PropertyData().Table;
  TzrTable& lookup = m_data.LookupData().Table;
  property.EmptyTable();
  {
    TControlsOff off(property);
    count(dumps.properties.size());
    const QStringList& lists = dbimport::PropertyRow::ListColumns();
    // The columns are looked up once, not for every row. listFields[l] and p.lists[l] belong
    // together because both follow the order of ListColumns().
    std::vector<TField*> listFields;
    for (const QString& l : lists) listFields.push_back(&property.FieldByName(l.toStdString()));
    std::array<TField*, 4> addressFields{};
    for (int a = 0; a < 4; ++a)
      addressFields[size_t(a)] = &property.FieldByName(QStringLiteral("Address%1").arg(a + 1).toStdString());
    // The lookup pairs this run has stored: the new database has no others,
    // so each pair is looked up in the table only the first time.
    std::set<std::pair<int, QString>> seen;
    int done = 0;
    for (const dbimport::PropertyRow& p : dumps.properties) {
      if (!Proceed(run)) break;
      // Covers both tables, so a property and the lookup values it brings are committed together.
      TTransaction t(database, {&property, &lookup});
      property.Append();
      // The ID comes from the dump's rows instead of being left to the table, because the
      // valuations name their property by it.
      property.FieldByName("ID").SetAsInteger(p.id);
      db::SetText(property.FieldByName("Name"), p.name);
      db::SetText(property.FieldByName("Number"), p.number);
      property.FieldByName("Revision").SetAsInteger(p.revision);
      for (size_t a = 0; a < 4; ++a) db::SetText(*addressFields[a], p.address[a]);
      db::SetText(property.FieldByName("Postcode"), p.postcode);
      for (size_t l = 0; l < listFields.size(); ++l) db::SetText(*listFields[l], p.lists[l]);
      property.Post();
      int added = 0;
      std::vector<std::pair<int, QString>> fresh;
      for (int l = 0; l < lists.size(); ++l) {
        // The key holds the list's position as well as the text, so "North" as a Region and
        // "North" as a SubRegion are two values. Of three properties in Region "North", just the
        // first reaches AddLookupValue.
        std::pair<int, QString> pair(l, p.lists[size_t(l)].trimmed());
        if (pair.second.isEmpty() || seen.count(pair)) continue;
        if (m_data.LookupData().AddLookupValue(lists[l], pair.second)) ++added;
        fresh.push_back(std::move(pair));
      }
      t.Commit();
      // Remembered after the commit, so `seen` holds no pair whose transaction did not go through.
      seen.insert(fresh.begin(), fresh.end());
      ++m_stored.properties;
      m_stored.lookups += added;
      RowStored(++done);
    }
    // New properties continue above every ID of the dump.
    property.SetAutoIncValue(dumps.highestPropertyID);
  }

  IncPhase(QStringLiteral("Importing valuations..."));
  TzrTable& valuation = m_data.ValuationData().Table;
  valuation.EmptyTable();
  count(dumps.valuations.size());
  // Collected as the rows are committed, so the valuation data phase handles exactly the rows this
  // run has stored.
  std::vector<std::pair<int, QString>> files;  // valuation ID, file name
  {
    const QStringList& results = dbimport::ValuationRow::ResultColumns();
    std::vector<TField*> resultFields;
    for (const QString& r : results) resultFields.push_back(&valuation.FieldByName(r.toStdString()));
    int done = 0;
    for (const dbimport::ValuationRow& v : dumps.valuations) {
      if (!Proceed(run)) break;
      TTransaction t(database, {&valuation});
      valuation.Append();
      db::SetText(valuation.FieldByName("File"), v.file);
      valuation.FieldByName("PropertyID").SetAsInteger(v.propertyID);
      valuation.FieldByName("Revision").SetAsInteger(v.revision);
      SetDate(valuation, "ModifiedDate", v.modifiedDate);
      valuation.FieldByName("Priority").SetAsInteger(v.priority);
      db::SetText(valuation.FieldByName("User"), v.user);
      SetDate(valuation, "ValuationDate", v.valuationDate);
      for (size_t r = 0; r < resultFields.size(); ++r) resultFields[r]->SetAsFloat(v.results[r]);
      valuation.Post();
      // The row is appended without an ID; the table gives it one, which is read once the row is
      // posted.
      const int id = int(valuation.FieldByName("ID").AsInteger());
      t.Commit();
      files.emplace_back(id, v.file);
      ++m_stored.valuations;
      RowStored(++done);
    }
  }

  // These two phases need all the valuation rows in place. They are not given the run, so they go
  // through to their end even after a cancel in an earlier phase.
  TCheckData check(database);
  check.OnStart = [count](int n) { count(size_t(n)); };
  check.OnProgress = [this](int done) { RowStored(done); };
  IncPhase(QStringLiteral("Checking revisions..."));
  check.CheckRevisions();
  IncPhase(QStringLiteral("Setting active revisions..."));
  check.ResetActiveRevisions();
  check.OnStart = nullptr;
  check.OnProgress = nullptr;

  IncPhase(QStringLiteral("Importing valuation data..."));
  TzrTable& blob = m_data.ValuationData().BlobTable;
  {
    TControlsOff off(valuation);
    blob.EmptyTable();
    count(files.size());
    int done = 0;
    for (const auto& [id, file] : files) {
      if (!Proceed(run)) break;
      QByteArray bytes;
      QString why;
      // The file was checked in phase 3 but may have gone or been locked since. It is read before
      // the transaction starts, so a failure here leaves no row begun.
      if (!kelvo::ReadWholeFile(folder + file, &bytes, -1, &why))
        throw EImportFailed(QStringLiteral("The valuation file %1 cannot be read: %2").arg(file, why));
      TTransaction t(database, {&valuation, &blob});
      blob.Append();
      blob.FieldByName("Data").SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
      blob.Post();
      // The data row is posted first because the valuation row must store its ID. Both changes
      // share one commit, so neither is committed without the other.
      const int blobID = int(blob.FieldByName("ID").AsInteger());
      // Edit changes the current row, so the table has to be put on this valuation first.
      if (!valuation.Locate("ID", {int64_t(id)}, 0))
        throw EImportFailed(QStringLiteral("The valuation row %1 has gone.").arg(id));
      valuation.Edit();
      valuation.FieldByName("ValuationDataID").SetAsInteger(blobID);
      valuation.Post();
      t.Commit();
      ++m_stored.files;
      RowStored(++done);
    }
  }

  // The Admin group and ADMIN stay throughout: the older database's groups
  // and users are added beside them, each commit journalled.
  constexpr auto kFailSafe = TTransaction::Durability::FailSafe;
  IncPhase(QStringLiteral("Importing user groups..."));
  TzrTable& groups = userData.UserGroupTable;
  count(dumps.groups.size());
  {
    // Just the first group named exactly "Admin" updates the built-in one; the comparison minds
    // case, so "ADMIN" is appended as a group of its own. Locate stands last in the test below
    // because it also moves the table to the row that Edit then changes.
    bool adminGroupGiven = false;
    int done = 0;
    for (const dbimport::GroupRow& g : dumps.groups) {
      if (!Proceed(run)) break;
      TTransaction t(database, {&groups}, kFailSafe);
      // The older "Admin" group gives the Admin group its priorities.
      const bool admin = !adminGroupGiven && g.name == QLatin1String("Admin") &&
                         groups.Locate("Name", {std::string("Admin")}, 0);
      if (admin) {
        groups.Edit();
        adminGroupGiven = true;
      } else {
        groups.Append();
        db::SetText(groups.FieldByName("Name"), g.name);
      }
      groups.FieldByName("DeletePriority").SetAsInteger(g.deletePriority);
      groups.FieldByName("SavePriority").SetAsInteger(g.savePriority);
      groups.Post();
      t.Commit();
      if (!admin) ++m_stored.groups;
      RowStored(++done);
    }
  }

  IncPhase(QStringLiteral("Importing users..."));
  TzrTable& users = userData.Table;
  count(dumps.users.size());
  {
    int done = 0;
    for (size_t i = 0; i < dumps.users.size(); ++i) {
      const dbimport::UserRow& u = dumps.users[i];
      if (!Proceed(run)) break;
      // Hashed before the row is written: a failure leaves no half user.
      const QString hash = hashes.Take(i, [] { QApplication::processEvents(); });
      // An empty hash has two meanings: with an empty password it is expected, and the user is
      // stored without one; with a password given, hashing has failed and the import stops.
      if (hashes.Hashes(i) && hash.isEmpty())
        throw EImportFailed(QStringLiteral("The password of %1 could not be hashed.").arg(u.user));
      TTransaction t(database, {&users}, kFailSafe);
      const bool admin = u.user == QLatin1String("ADMIN") && users.Locate("User", {std::string("ADMIN")}, 0);
      if (admin) {
        // ADMIN stays in the Admin group, with its password.
        users.Edit();
        db::SetText(users.FieldByName("Name"), u.name);
        // A hash exists for ADMIN just when the importing administrator had none, and even then it
        // does not replace one already in the row. The group the dump gives for ADMIN is not used.
        if (!hash.isEmpty() && db::Text(users, "PasswordHash").isEmpty())
          db::SetText(users.FieldByName("PasswordHash"), hash);
      } else {
        // The dump gives the group by name while the column holds its ID, which the group got when
        // it was stored in this database.
        const int groupID = userData.GroupIDByName(u.group);
        users.Append();
        db::SetText(users.FieldByName("User"), u.user);
        users.FieldByName("UserGroupID").SetAsInteger(groupID);
        db::SetText(users.FieldByName("Name"), u.name);
        if (!hash.isEmpty()) db::SetText(users.FieldByName("PasswordHash"), hash);
      }
      users.Post();
      t.Commit();
      if (!admin) ++m_stored.users;
      RowStored(++done);
    }
  }

  // Repairs the Admin group's right and ADMIN's group should anything have
  // touched them.
  userData.EnsureAdmin();
}

void RunImportDatabase(QWidget* parent, TMainData& data) {
  if (!data.MayNow(TMainData::Right::Administer)) return;
  // TempDir is joined as it stands, so it must end with a separator, as the fallback does. The
  // resulting Import folder is made when an import starts, not when the dialog opens.
  const QString temp = StartupData ? StartupData->TempDir : QDir::tempPath() + '/';
  TDBImportForm form(data, temp + QStringLiteral("Import/"), parent);
  Prompt().Exec(form);
}
