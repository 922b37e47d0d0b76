// Record batches and bulk operations of the server cursor.
#include "zrsrServerCursor.h"

int32_t TzrServerCursor::RecordGetBatch(int32_t, TzrRecordGetBatchExOptions, std::vector<uint8_t>&,
                                        int32_t) {
  return zrecCapabilityNotSupported;
}

int32_t TzrServerCursor::RecordInsertBatch(std::span<const uint8_t>) {
  return zrecCapabilityNotSupported;
}

int32_t TzrServerCursor::CopyRecords(TzrAbstractCursor*, TzrBlobCopyMode, int32_t) {
  return zrecCapabilityNotSupported;
}

int32_t TzrServerCursor::CopyRecordsEx(TzrAbstractCursor*, TzrBlobCopyMode, int32_t, bool) {
  return zrecCapabilityNotSupported;
}

int32_t TzrServerCursor::DeleteRecords() { return zrecCapabilityNotSupported; }

int32_t TzrServerCursor::GetRecordCountAsync(TzrAbstractTaskInfo*& task) {
  task = nullptr;
  return zrecCapabilityNotSupported;
}

int32_t TzrServerCursor::GetRecordCountAsyncEx(int32_t, TzrAbstractTaskInfo*& task) {
  task = nullptr;
  return zrecCapabilityNotSupported;
}
