// zr1xJournal: the journal of a fail-safe commit and the recovery of a
// database folder after a crash.
//
// A fail-safe commit first writes a journal with images of the blocks it
// changes, marks it complete, then writes and syncs the table files and
// deletes the journal (zrllBlockTransaction, steps (1)..(5)). Opening a
// folder applies every complete journal found in it and deletes it; an
// incomplete journal (the crash came before any table block was written) is
// deleted unapplied, and so is one whose header never reached the medium
// (zeros) or was cut short while its complete flag was still clear.
//
// Kinds of journal (the journal class, a process-wide setting, picks one):
//
//   KIND  CLASS                        IMAGES PER BLOCK         RECOVERY
//   0     Tzr1xJournalEngine           before, then after       after images (before
//                                                               when recovering with kind 2)
//   1     Tzr1xCommitJournalEngine     after                    rolls the commit forward
//   2     Tzr1xRollbackJournalEngine   before (none for a new   rolls the commit back
//                                      block); the default
//
// Journal file "<name>.z$1" in the database folder; integers little-endian.
// Header, 40 bytes:
//
//   OFFSET  SIZE  MEANING
//   0       4     "ZRJH"
//   4       4     complete flag: 0xFFFFFFFF complete, 0 incomplete
//   8       1     kind (0, 1, 2)
//   9       1     format: 1 (0 in journals of earlier versions, below)
//   10      2     0
//   12      8     number of the committing transaction (set when complete)
//   20      4     number of records (set when complete)
//   24      16    checksum of bytes 0..23 (BLAKE2b, 16 bytes)
//
// Records from offset 40, one after another: a 524-byte record header, the
// block image and the checksum of both (BLAKE2b, 16 bytes).
//
//   OFFSET  SIZE  MEANING
//   0       4     "ZRJR"
//   4       4     block number
//   8       1     block size index (0..4); the image has that block size
//   9       1     image kind: 255 before image, 0 after image
//   10      2     0
//   12      256   table file name relative to the journal's folder: one
//                 length byte, up to 255 characters
//   268     256   encryption engine of the table (user list), same form;
//                 empty for block 0 and for tables without encryption
//   524     B     the block image, plain (encrypted again when applied)
//   524 + B 16    checksum of the record header and the image
//
// Journals of earlier versions have a 20-byte header (the kind a 32-bit
// field, so byte 9 is 0, no count, no checksum) and records without a
// checksum. Such a journal cannot show that it is intact: an incomplete one
// is removed as it always was (it was never to be applied), a complete one
// is kept and refused (8962).
//
// Invariants (code points back with "upholds (Jn)"):
//   (J1) every record of a journal is on the medium before its complete
//        flag is, and the flag is on the medium before any table block of
//        the commit is written;
//   (J2) a journal is deleted only after every table write and sync of its
//        commit succeeded, or after its images were written back into the
//        commit's tables (still open) and synced, as recovery would (Recover:
//        a one-off failure of the disk is mended at once, without a restart);
//        otherwise it is kept, the commit's tables refuse further commits and
//        the folder refuses to open files for writing until it is recovered
//        -- by the same Recover, or RecoverInFolder once its tables are
//        closed, as soon as the disk works again (zrRetryKeptCommits);
//   (J3) recovery applies only complete journals whose every record matches
//        its checksum, whose records are as many as the header counts, and
//        whose images all lie below their tables' block counts (as the
//        journal's image of block 0 names them, else the table's header);
//        anything else is kept and refused with 8962. And a journal not at all
//        when one of its tables carries a newer transaction in its header
//        than the journal's: a later commit to one of its tables waited for
//        the journal's commit to finish, so such a journal is stale (copied
//        back) and applying it anywhere would undo a finished commit;
//   (J4) records name tables inside the journal's folder, so a copied or
//        restored folder recovers in place; recovery refuses other names;
//   (J5) the folder is synced after a journal is created or removed.
//
// Thread safety: a journal belongs to one committing transaction; it takes
// the buffer manager's padlock only to copy each image, and writes and
// syncs without it. Recovery runs when a folder is
// opened, before any table of it is used, and opens the tables exclusively;
// so does RecoverInFolder, for a kept journal whose tables are all closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zrllBlockFile.h"
#include "zrllBlockTransaction.h"

inline constexpr uint32_t zrJournalBoth = 0, zrJournalCommit = 1, zrJournalRollback = 2;

// What the journal class setting names.
struct TzrJournalClass {
  const char* className;
  uint32_t kind;  // zrJournalBoth, zrJournalCommit or zrJournalRollback
};
extern const TzrJournalClass zr1xJournalEngineClass, zr1xCommitJournalEngineClass,
    zr1xRollbackJournalEngineClass;

// The class of new journals (null before start-up).
const TzrJournalClass* GetJournalClass();
void SetJournalClass(const TzrJournalClass* cls);
// One of the three classes by its class name (case ignored); null if none.
const TzrJournalClass* FindJournalClass(std::string_view className);
// The journal file extension, "z$1" unless set otherwise.
std::string GetJournalExtension();
void SetJournalExtension(const std::string& extension);
// Start-up: the rollback journal unless a class is set; shutdown clears it.
void InitJournalClasses();
void DoneJournalClasses();

class Tzr1xJournalEngine final : public TzrJournal {
 public:
  // A journal of the given kind to be written to fileName (nothing is
  // created before Start).
  Tzr1xJournalEngine(std::string fileName, uint32_t kind);
  // An open journal is made incomplete, closed and deleted -- unless KeepFile
  // was called, which leaves it for recovery.
  ~Tzr1xJournalEngine() override;
  Tzr1xJournalEngine(const Tzr1xJournalEngine&) = delete;
  Tzr1xJournalEngine& operator=(const Tzr1xJournalEngine&) = delete;

  // Creates the file (exclusive, write-through) with an incomplete header.
  TzrStatus Start() override;
  // Appends the before and/or after image of a block the transaction
  // changed (REQUIRES: buffer manager padlock held).
  TzrStatus WriteBlock(TzrBaseTransaction* tx, TzrReadOnlyBlock* block) override;
  // Syncs the records, then writes and syncs the complete flag. Upholds (J1).
  TzrStatus Complete() override;
  // Upholds (J2): the file survives this object and its folder awaits recovery.
  void KeepFile() override;
  // Applies the journal's own records to the open tables as RecoverJournals
  // would (before images, unless the kind has none), syncs the tables, then
  // discards the journal (Discard). Upholds (J2): any failure leaves the
  // journal complete, to be kept.
  TzrStatus Recover(const std::vector<TzrBaseFile*>& files, bool& committed) override;
  // A kept journal whose tables are all closed: RecoverJournalFile with the
  // journal class set (the tables opened exclusively, so it fails while
  // one is still open). On success nothing is left to keep.
  // A recovery at open that took the journal meanwhile leaves nothing to do.
  TzrStatus RecoverInFolder() override;
  void CloseKept() override;
  // Removes the file (and syncs the folder); when it cannot be removed, its
  // complete flag is cleared instead. Fails only when the journal may still
  // count as complete.
  TzrStatus Discard() override;

  const std::string& FileName() const { return m_fileName; }
  uint32_t Kind() const { return m_kind; }

 private:
  TzrStatus WriteHeader(bool complete);
  TzrStatus WriteImage(TzrReadOnlyBlock* block, const uint8_t* image, bool before);
  TzrStatus TableName(TzrBaseFile* file, std::string& name);

  const std::string m_fileName;
  const uint32_t m_kind;
  const std::string m_folder;                // canonical folder of the journal
  uint64_t m_transaction = 0;                // of the blocks written
  std::unique_ptr<TzrBaseWin32File> m_file;  // null until Start
  uint64_t m_end = 0;                        // in bytes: where the next record goes
  uint32_t m_count = 0;                      // records written
  bool m_keep = false;
  std::vector<uint8_t> m_record;                      // one record header and image
  std::map<const TzrBaseFile*, std::string> m_names;  // tables' names relative to m_folder
};

// A journal of the configured class for fileName; null before start-up.
std::unique_ptr<TzrJournal> CreateJournalEngine(const std::string& fileName);

// Applies or discards every journal of a folder and deletes it (upholds
// (J3), (J4), (J5)); cls decides, for a kind-0 journal, whether the commit
// is rolled back (kind 2) or forward. A journal that cannot be handled
// stays on disk and the others are still handled; the answer is then the
// first failure and the folder keeps refusing to open files for writing.
// 10018 when the folder does not exist, 9992 for a file that is no journal,
// 9217 for a journal cut short inside a record, 8962 for a damaged or
// inconsistent journal and for a complete one of the earlier format.
TzrStatus RecoverJournals(const TzrJournalClass& cls, const std::string& directory);
// One journal of a folder (canonical, FolderOf) as RecoverJournals handles
// it: applied or discarded and deleted, or kept with the failure answered.
TzrStatus RecoverJournalFile(const TzrJournalClass& cls, const std::string& folder,
                             const std::string& path);
