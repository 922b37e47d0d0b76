// zrdbBlobStreams: the streams a dataset hands out for its BLOB fields.
//
//   TzrBlobStream           reads and writes the engine BLOB directly, in
//                           requests of at most kzrBlobChunkSize bytes
//   TzrBlobCache            an in-memory copy of one field's BLOB while the
//                           record is edited; written back by Post
//   TzrCachedBlobStream     a view of a cache with its own position; raises
//                           "The stream has been disconnected" once its cache
//                           is gone (record posted or cancelled)
//   TzrBlockModeBlobStream  read-only, over the BLOB bytes inside a batch
//
// A record's BLOB field holds a 64-bit BLOB number (0 or null: no BLOB). The
// streams use the record buffer that was active when they were made. Engine
// errors of the direct and block-mode streams are raised without a component.
// Used on the dataset's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zrdbDataset.h"

inline constexpr int32_t kzrBlobChunkSize = 524288;  // bytes per engine read or write request

class TzrBlobStream final : public TStream {
 public:
  // mode 0 read, 1 write (empties the BLOB at once), 2 read-write.
  TzrBlobStream(TzrDataset& dataSet, TField& field, uint8_t mode);
  ~TzrBlobStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Truncate() override;

  // Called with each engine read request's length (for tests).
  static inline std::function<void(int32_t length)> TEST_OnEngineRead;

 private:
  TzrDataset& m_dataSet;
  TField& m_field;
  TRecordBuffer m_record = nullptr;
  bool m_opened = false;
  bool m_modified = false;
  uint8_t m_mode;
  int64_t m_position = 0;
};

class TzrCachedBlobStream;

class TzrBlobCache {
 public:
  // empty: starts without bytes; otherwise a copy of the stored BLOB.
  TzrBlobCache(TzrDataset& dataSet, TField& field, bool empty);
  ~TzrBlobCache();  // disconnects every stream still viewing it
  TzrBlobCache(const TzrBlobCache&) = delete;
  TzrBlobCache& operator=(const TzrBlobCache&) = delete;

  TField& Field() const { return m_field; }
  int32_t RecordIndex() const { return m_recordIndex; }
  bool Modified() const { return m_modified; }
  void SetModified(bool value) { m_modified = value; }
  int64_t Size() const { return static_cast<int64_t>(m_bytes.size()); }
  int64_t Read(int64_t position, void* buffer, int64_t count) const;
  int64_t Write(int64_t position, const void* buffer, int64_t count);
  // Cuts at the position when it is before the end (or the cache is empty).
  void Truncate(int64_t position);
  // Writes the bytes into the field's BLOB (a new one when the field has
  // none) so that the BLOB ends up exactly this content; remembers the
  // field's former number.
  void WriteBack();
  // Puts the former number back into the active record (null for none).
  void Restore();

 private:
  friend class TzrCachedBlobStream;
  TzrDataset& m_dataSet;
  TField& m_field;
  std::vector<uint8_t> m_bytes;
  int64_t m_formerNumber = 0;
  bool m_modified = false;
  int32_t m_recordIndex;
  std::vector<TzrCachedBlobStream*> m_streams;  // not owned
};

class TzrCachedBlobStream final : public TStream {
 public:
  TzrCachedBlobStream(TzrDataset& dataSet, TField& field, uint8_t mode);
  ~TzrCachedBlobStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Truncate() override;
  bool Connected() const { return m_cache != nullptr; }

 private:
  friend class TzrBlobCache;
  void CheckConnected() const;
  TzrDataset& m_dataSet;
  TField& m_field;
  TzrBlobCache* m_cache = nullptr;  // none once disconnected
  bool m_modified = false;
  int64_t m_position = 0;
};

class TzrBlockModeBlobStream final : public TStream {
 public:
  // Any mode but read raises 10502.
  TzrBlockModeBlobStream(TzrDataset& dataSet, TField& field, uint8_t mode);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Truncate() override {}

 private:
  std::span<const uint8_t> m_bytes;  // empty for a null field
  int64_t m_position = 0;
};
