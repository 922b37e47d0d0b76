// Server objects whose every operation answers 12289, for tests of the
// object tree; a test derives from them and overrides what it needs.
#pragma once

#include "zrsdServerEngine.h"

class FakeSessionBase : public TzrAbstractSession {
 public:
  // The two strings handed to the base are fixed, so sessions built here differ only by engine and
  // timeout.
  FakeSessionBase(TzrBaseServerEngine& engine, uint32_t timeout)
      : TzrAbstractSession(engine, "user", "", timeout) {}
  int32_t AliasAdd(const std::string& /*alias*/, const std::string& /*path*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t AliasDelete(const std::string& /*alias*/) override { return zrecCapabilityNotSupported; }
  int32_t AliasModify(const std::string& /*alias*/, const std::string& /*newAlias*/,
                      const std::string& /*newPath*/) override {
    return zrecCapabilityNotSupported;
  }
  // The list is neither cleared nor filled: a vector that held two aliases before the call still
  // holds two after it.
  int32_t AliasGetList(std::vector<TzrAliasDescriptor>& /*list*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t AliasGetPath(const std::string& /*alias*/, std::string& /*path*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t CloseInactiveFolders() override { return zrecCapabilityNotSupported; }
  int32_t CloseInactiveTables() override { return zrecCapabilityNotSupported; }
  // The database pointer stays as the caller set it, so start it at null. A test that wants this
  // call to succeed overrides it and builds the database on this session itself.
  int32_t DatabaseOpen(TzrAbstractDatabase*& /*database*/, const std::string& /*aliasKind*/,
                       const std::string& /*aliasNameOrPath*/, int32_t /*openMode*/,
                       int32_t /*shareMode*/, uint32_t /*timeout*/) override {
    return zrecCapabilityNotSupported;
  }
};

class FakeDatabaseBase : public TzrAbstractDatabase {
 public:
  // The parent arrives as a reference, so a session has to exist before a database can be built on
  // it.
  FakeDatabaseBase(TzrAbstractSession& session, uint32_t timeout)
      : TzrAbstractDatabase(session, timeout) {}
  int32_t TransactionStart(bool /*failSafe*/, bool /*snapshot*/) override {
    return zrecCapabilityNotSupported;
  }
  // The cursor span is not walked, so an empty span or null entries give the same refusal as a
  // full one.
  int32_t TransactionStartWith(bool /*failSafe*/, bool /*snapshot*/,
                               std::span<TzrAbstractCursor* const> /*cursors*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TransactionCommit() override { return zrecCapabilityNotSupported; }
  int32_t TransactionRollback() override { return zrecCapabilityNotSupported; }
  int32_t TransactionCorrupted() override { return zrecCapabilityNotSupported; }
  // The level keeps its old value: a caller that put 5 in it still reads 5 after the refusal.
  int32_t TransactionGetLevel(int32_t& /*level*/) override { return zrecCapabilityNotSupported; }
  int32_t TableBuild(bool /*overwrite*/, const std::string& /*tableName*/,
                     const TzrDataDictionary& /*dictionary*/) override {
    return zrecCapabilityNotSupported;
  }
  // No task object is made and the task pointer is left alone. Code that goes on to poll the task
  // must first see a zero result here; the same holds for IndexRebuild and TableRestructure.
  int32_t TablePack(const std::string& /*tableName*/, TzrAbstractTaskInfo*& /*task*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t IndexRebuild(const std::string& /*tableName*/, const std::string& /*indexName*/,
                       int32_t /*indexNumber*/, TzrAbstractTaskInfo*& /*task*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableRestructure(const std::string& /*tableName*/,
                           const TzrDataDictionary& /*newDictionary*/,
                           const TzrStringList& /*fieldMap*/,
                           TzrAbstractTaskInfo*& /*task*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableAddIndex(const std::string& /*tableName*/,
                        const TzrIndexDescriptor& /*index*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableDropIndex(const std::string& /*tableName*/, const std::string& /*indexName*/,
                         int32_t /*indexNumber*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableRename(const std::string& /*oldName*/, const std::string& /*newName*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableRecover(const std::string& /*tableName*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableDelete(const std::string& /*tableName*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableEmpty(const std::string& /*tableName*/) override {
    return zrecCapabilityNotSupported;
  }
  // The answer and the result code are separate: a refusal leaves the flag as it was, so a preset
  // false must not be taken to mean that the table is absent.
  int32_t TableExists(const std::string& /*tableName*/, bool& /*exists*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableGetDictionary(const std::string& /*tableName*/,
                             TzrDataDictionary& /*dictionary*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableList(TzrStringList& /*names*/) override { return zrecCapabilityNotSupported; }
  int32_t TableGetAutoInc(const std::string& /*tableName*/, int32_t& /*value*/) override {
    return zrecCapabilityNotSupported;
  }
  // No cursor is made and the pointer is not reset to null, so a pointer left over from an earlier
  // open would survive the refusal.
  int32_t CursorOpen(TzrAbstractCursor*& /*cursor*/, const std::string& /*tableName*/,
                     int32_t /*openMode*/, int32_t /*shareMode*/, uint32_t /*timeout*/,
                     TzrDataDictionary* /*dictionary*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t StatementAlloc(TzrAbstractStatement*& /*statement*/, uint32_t /*timeout*/) override {
    return zrecCapabilityNotSupported;
  }
  // Nothing is appended to the three byte streams, so a refusal here carries no message text.
  // TestSqlStatement, by contrast, writes a length and a text on failure; code that decodes such a
  // message has to cope with an empty stream when it runs against this class.
  int32_t ExecDirect(uint32_t /*timeout*/, const std::string& /*query*/,
                     std::vector<uint8_t>& /*prepareMessages*/, const TzrSqlParamList* /*params*/,
                     std::vector<uint8_t>& /*paramMessages*/, TzrAbstractCursor*& /*cursor*/,
                     int32_t /*openMode*/, std::vector<uint8_t>& /*result*/,
                     int32_t& /*stage*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t GetFreeSpace(int64_t& /*kilobytes*/) override { return zrecCapabilityNotSupported; }
  int32_t GetPath(std::string& /*path*/) override { return zrecCapabilityNotSupported; }
};

class FakeCursorBase : public TzrAbstractCursor {
 public:
  FakeCursorBase(TzrAbstractDatabase& database, uint32_t timeout)
      : TzrAbstractCursor(database, timeout) {}
  // The one operation here that has no result code to return, so it answers null instead. A test
  // whose code uses the dictionary without checking for null, as TestSqlStatement::Execute does
  // with the cursor it opens, needs an override that returns a real one.
  const TzrDataDictionary* GetDictionary() override { return nullptr; }
  int32_t SetToBegin() override { return zrecCapabilityNotSupported; }
  int32_t SetToCursor(TzrAbstractCursor* /*other*/) override { return zrecCapabilityNotSupported; }
  int32_t SetToEnd() override { return zrecCapabilityNotSupported; }
  int32_t SetToFilterMatch(TzrFilterHandle /*filter*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t GetBookmark(void* /*bookmark*/, int32_t /*size*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t CompareBookmarks(const void* /*bookmark1*/, const void* /*bookmark2*/, int32_t /*size*/,
                           int32_t& /*result*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t SetToBookmark(const void* /*bookmark*/, int32_t /*size*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordGet(uint8_t /*lock*/, void* /*buffer*/) override {
    return zrecCapabilityNotSupported;
  }
  // The refusal is not zrecAtEndOfTable. A loop that reads until a nonzero code stops at the first
  // call with no records, but one that accepts only the end-of-table code as a normal finish, like
  // readAll in the cursor session tests, reports it as an error.
  int32_t RecordGetNext(uint8_t /*lock*/, void* /*buffer*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordGetPrior(uint8_t /*lock*/, void* /*buffer*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordInsert(uint8_t /*lock*/, const void* /*buffer*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordModify(const void* /*buffer*/, bool /*releaseLock*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordDelete(void* /*buffer*/) override { return zrecCapabilityNotSupported; }
  int32_t RecordIsLocked(uint8_t /*lockType*/, int32_t& /*state*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordRelLock(bool /*all*/) override { return zrecCapabilityNotSupported; }
  int32_t AutoIncGet(int32_t& /*value*/) override { return zrecCapabilityNotSupported; }
  int32_t AutoIncSet(int32_t /*value*/) override { return zrecCapabilityNotSupported; }
  int32_t FilterAddSimpleExpression(const void* /*expression*/,
                                    TzrFilterHandle& /*handle*/) override {
    return zrecCapabilityNotSupported;
  }
  // The callback is never run and neither it nor the user data is stored. The handle is not set
  // either, so it must not be passed on to FilterActivate or FilterRemove.
  int32_t FilterAddCallback(intptr_t /*userData*/, TzrCursorFilterCallback /*callback*/,
                            TzrFilterHandle& /*handle*/) override {
    return zrecCapabilityNotSupported;
  }
  // The filter is passed by value, so ownership leaves the caller even though the call is refused,
  // and the filter is destroyed with the parameter. A raw pointer the caller kept to it dangles
  // afterwards.
  int32_t FilterAdd(std::unique_ptr<TzrBaseFilterEngine> /*filter*/,
                    TzrFilterHandle& /*handle*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t FilterSetTimeout(uint32_t /*ms*/) override { return zrecCapabilityNotSupported; }
  int32_t FilterActivate(TzrFilterHandle /*handle*/) override { return zrecCapabilityNotSupported; }
  int32_t FilterDeactivate(TzrFilterHandle /*handle*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t FilterRemove(TzrFilterHandle /*handle*/) override { return zrecCapabilityNotSupported; }
  // The name is a pointer, which lets callers pass null and choose by number, as the cursor tests
  // do with null and 1. Neither is looked at here.
  int32_t SwitchToIndex(const std::string* /*indexName*/, int32_t /*indexNumber*/,
                        bool /*keepPosition*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t GetIndexID(int32_t& /*indexNumber*/) override { return zrecCapabilityNotSupported; }
  int32_t SetToKey(TzrKeySearchAction /*action*/, int32_t /*fieldCount*/, int32_t /*partialLength*/,
                   const void* /*key*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordGetForKey(int32_t /*fieldCount*/, int32_t /*partialLength*/, const void* /*key*/,
                          void* /*buffer*/, bool /*forward*/, bool /*firstCall*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RangeReset() override { return zrecCapabilityNotSupported; }
  int32_t RangeSet(int32_t /*lowFieldCount*/, int32_t /*lowPartialLength*/, const void* /*lowKey*/,
                   bool /*lowInclusive*/, int32_t /*highFieldCount*/, int32_t /*highPartialLength*/,
                   const void* /*highKey*/, bool /*highInclusive*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t CompareKeys(int32_t /*fieldCount*/, int32_t /*partialLength*/, const void* /*key1*/,
                      const void* /*key2*/, int32_t& /*result*/) override {
    return zrecCapabilityNotSupported;
  }
  // The stream is not cleared, so bytes from an earlier batch stay in it and must not be parsed
  // after a refusal.
  int32_t RecordGetBatch(int32_t /*byteLimit*/, TzrRecordGetBatchExOptions /*options*/,
                         std::vector<uint8_t>& /*stream*/, int32_t /*recordLimit*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t RecordInsertBatch(std::span<const uint8_t> /*stream*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t CopyRecords(TzrAbstractCursor* /*target*/, TzrBlobCopyMode /*blobMode*/,
                      int32_t /*commitThreshold*/) override {
    return zrecCapabilityNotSupported;
  }
  // Does not go through CopyRecords, nor the other way round; a test that overrides one still gets
  // the refusal from the other.
  int32_t CopyRecordsEx(TzrAbstractCursor* /*target*/, TzrBlobCopyMode /*blobMode*/,
                        int32_t /*commitThreshold*/, bool /*checkRequired*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t DeleteRecords() override { return zrecCapabilityNotSupported; }
  int32_t BlobCreate(int64_t& /*blob*/) override { return zrecCapabilityNotSupported; }
  int32_t BlobCreateFile(const std::string& /*fileName*/, int64_t& /*blob*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t BlobDelete(int64_t /*blob*/) override { return zrecCapabilityNotSupported; }
  int32_t BlobFree(int64_t /*blob*/) override { return zrecCapabilityNotSupported; }
  // Neither the buffer nor bytesRead is written, so a count left over from an earlier read says
  // nothing about this one.
  int32_t BlobRead(int64_t /*blob*/, int64_t /*offset*/, int32_t /*length*/, void* /*buffer*/,
                   int32_t& /*bytesRead*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t BlobWrite(int64_t /*blob*/, int64_t /*offset*/, int32_t /*length*/,
                    const void* /*buffer*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t BlobTruncate(int64_t /*blob*/, int64_t /*length*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t BlobGetLength(int64_t /*blob*/, int64_t& /*length*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t StreamGetList(TzrStringList& /*names*/) override { return zrecCapabilityNotSupported; }
  int32_t StreamWrite(const std::string& /*name*/, std::span<const uint8_t> /*stream*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t StreamRead(const std::string& /*name*/, std::vector<uint8_t>& /*stream*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t StreamDelete(const std::string& /*name*/) override { return zrecCapabilityNotSupported; }
  int32_t TableIsLocked(TzrTableLockType /*lockType*/, int32_t& /*state*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableLockAcquire(TzrTableLockType /*lockType*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t TableLockRelease(TzrTableLockType /*lockType*/, bool /*all*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t CursorClone(int32_t /*openMode*/, TzrAbstractCursor*& /*cursor*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t GetRecordCount(int64_t& /*count*/) override { return zrecCapabilityNotSupported; }
  int32_t GetRecordCountAsync(TzrAbstractTaskInfo*& /*task*/) override {
    return zrecCapabilityNotSupported;
  }
  // The four record count calls are independent, so overriding GetRecordCount does not make this
  // one or the two asynchronous ones answer.
  int32_t GetRecordCountEx(int32_t /*mode*/, int64_t& /*count*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t GetRecordCountAsyncEx(int32_t /*mode*/, TzrAbstractTaskInfo*& /*task*/) override {
    return zrecCapabilityNotSupported;
  }
};

class FakeStatementBase : public TzrAbstractStatement {
 public:
  FakeStatementBase(TzrAbstractDatabase& database, uint32_t timeout)
      : TzrAbstractStatement(database, timeout) {}
  int32_t Prepare(const std::string& /*query*/, std::vector<uint8_t>& /*messages*/) override {
    return zrecCapabilityNotSupported;
  }
  // The cursor is a pointer to a pointer and is not dereferenced, so null is accepted. If it is
  // given, its target is not reset, unlike in TestSqlStatement, which sets it to null before doing
  // anything that can fail.
  int32_t Execute(TzrAbstractCursor** /*cursor*/, int32_t /*openMode*/,
                  std::vector<uint8_t>& /*result*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t SetParams(const TzrSqlParamList& /*params*/,
                    std::vector<uint8_t>& /*messages*/) override {
    return zrecCapabilityNotSupported;
  }
};

class FakeTaskBase : public TzrAbstractTaskInfo {
 public:
  // Explicit because a single argument would otherwise let a session convert silently into a task.
  explicit FakeTaskBase(TzrAbstractSession& session) : TzrAbstractTaskInfo(session) {}
  // The completed flag is not set. A loop that waits for it to turn true and ignores the code
  // would never end, so polling code has to stop on a nonzero result.
  int32_t GetStatus(bool& /*completed*/, TzrTaskStatus& /*status*/) override {
    return zrecCapabilityNotSupported;
  }
  int32_t Cancel() override { return zrecCapabilityNotSupported; }
};
