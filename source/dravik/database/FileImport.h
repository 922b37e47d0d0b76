// TImport: the base of the database imports of external files (PISCES and
// CSV). A concrete import turns the external file into ordinary valuation
// files in a private run folder (TImportFiles); ImportFiles then checks
// their property references and stores each file as a new revision of the
// property it names, creating the property when it is new, in one database
// transaction per file, and logs every step. A run that the database
// stops part-way (a lost connection, a refusal, a failure) says in a
// message and in the log that it stopped, how many properties it stored
// and the last one stored; the files stored before stay.
//
// Rights are the operations' own: running an import needs administrator
// rights, and the name a run signs its revisions with ("Set User") must be
// the logged-in user's or one that no other user has.
//
// Database mode only; UI thread only; an import cannot be cancelled.

#ifndef DRAVIK_DATABASE_FILEIMPORT_H
#define DRAVIK_DATABASE_FILEIMPORT_H

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "ovLog.h"

class PDataSet;
class QWidget;
class TMainData;
class TMessageForm;
class TProgressDlgForm;
class TKelvo;

// The temporary valuation files of one run: "<n>.tmp" in a new folder of
// its own (mode 0700) inside the import folder, each created exclusively.
// The files and the folder are deleted when the object goes, on every path.
class TImportFiles final {
 public:
  explicit TImportFiles(const QString& importFolder);
  TImportFiles(const TImportFiles&) = delete;
  TImportFiles& operator=(const TImportFiles&) = delete;

  // The run folder could be made.
  bool Valid() const { return m_dir.isValid(); }
  // Sets *path to "<run folder>/<n>.tmp" and creates it empty; false when
  // it exists already or cannot be made.
  bool Create(int n, QString* path);
  // A written file joins the list handed to ImportFiles.
  void Add(const QString& path) { m_files << path; }
  const QStringList& Files() const { return m_files; }
  // Deletes the run folder and its files at once (the log window shown at
  // the end of a run needs none of them); the list is emptied.
  void Remove();

 private:
  QTemporaryDir m_dir;
  QStringList m_files;
};

class TImport {
 public:
  // Opens the log for appending (throws ELogFileError); `tempFolder` (with
  // trailing '/') is the import folder; `owner` centres the windows.
  TImport(TMainData& data, const QString& logFileName, const QString& tempFolder,
          QWidget* owner = nullptr);
  virtual ~TImport();
  TImport(const TImport&) = delete;
  TImport& operator=(const TImport&) = delete;

  virtual void Execute(const QString& fileName) = 0;

  // The import folder exists or is made; else the logged error, false.
  bool CheckTempFolder();
  // The log's lines in the "PISCES" message window with that caption.
  void ShowLog(const QString& caption);
  // The status window with the one centred line, shown without blocking.
  void ShowStatus(const QString& text);
  void HideStatus();

  // "Name: <Name> -- Number: <Number>" of the engine's property record.
  static QString PropertyDescription(PDataSet& property);
  // The trimmed Name when ByName, else the trimmed Number.
  QString PropertyReference(PDataSet& property) const;
  // The TProperty ID the valuation is stored under (the row is updated or
  // appended, inside the caller's transaction); 0 when it is skipped.
  int GetPropertyID(PDataSet& property);
  // Every file loads and has a reference of its own (compared ignoring
  // case); each problem is logged. True when all pass.
  bool CheckReferences(const QStringList& files);
  // Stores each file as a new revision, one transaction per file; see
  // above. `user` signs the revisions (empty: none). False when the
  // database stopped the run part-way (told and logged); StoredFiles then
  // names the files stored.
  bool ImportFiles(bool byName, const QStringList& files, const QString& user);
  // The files the last ImportFiles stored, in order.
  const QStringList& StoredFiles() const { return m_stored; }

  TovTextFileLog& Log() { return m_log; }
  const QString& TempFolder() const { return m_tempFolder; }
  bool ByName = false;
  // Test hook: runs inside each file's transaction just before its commit.
  std::function<void()> TEST_BeforeCommit;

 protected:
  // Administrator rights (the refusal is shown).
  bool CheckRights();
  // The run's header line "----- <title>: <date and time> -----".
  void LogHeader(const QString& title);
  QWidget* Owner() const { return m_owner; }
  TMainData& Data() { return m_data; }

 private:
  // The name may sign revisions: empty, the logged-in user's, or no other
  // user's (ignoring case).
  bool UserNameAllowed(const QString& user);
  // ImportFiles' loop over the files; raises what stops it. `last` gets
  // the description of each property stored, `storing` that of the one
  // whose commit is under way.
  void StoreFiles(const QStringList& files, const QString& user, TKelvo& kelvo, TProgressDlgForm* progress,
                  QString* last, QString* storing);

  TMainData& m_data;
  TovTextFileLog m_log;
  const QString m_tempFolder;
  QPointer<QWidget> m_owner;
  std::unique_ptr<TMessageForm> m_status;
  QStringList m_stored;  // the files the last ImportFiles stored
};

#endif  // DRAVIK_DATABASE_FILEIMPORT_H
