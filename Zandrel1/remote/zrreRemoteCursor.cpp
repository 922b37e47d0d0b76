// The remote engine's cursor and filter handles (see zrreRemoteServerEngine.h).
//
// Local filters: a cursor's filter holder may hold filters that cannot
// travel (callback filters). While one of them is active ("a local filter is
// active": holder present, active and local) the cursor asks for the full
// record on every read, evaluates the filter itself and runs its reading,
// counting and deleting loops on the client; a filter read ends with 15444
// (15461 inside a time scope) once the filter deadline has passed.
//
// Out values (a state, a count, a length, a number, an order) are cleared
// first, as the in-process cursor clears them: a failure leaves them 0.
#include <algorithm>
#include <climits>
#include <cstring>

#include "zrllByteOrder.h"
#include "zrreRemoteServerEngine.h"
#include "zrsrIndexPath.h"
#include "zrsrRecordBatch.h"

namespace {
constexpr int32_t kLayoutLength = -2;
constexpr int32_t kNotHeld = -1;  // the records held cannot answer

void Put32(std::vector<uint8_t>& s, int32_t v) {
  const size_t at = s.size();
  s.resize(at + 4);
  zrStore32(s.data() + at, uint32_t(v));
}

// Whether a filter holder has filters that live in the server (a switch or
// removal of all of them is then sent there). Not the filters' IsRemote,
// which a switched-off filter of the client's answers true.
bool HoldsServerFilters(const TzrBaseFilterEngine& f) {
  if (dynamic_cast<const TzrRemoteFilter*>(&f)) return true;
  if (const auto* hub = dynamic_cast<const TzrFilterHub*>(&f))
    for (int k = 0; k < hub->FilterCount(); ++k)
      if (HoldsServerFilters(*hub->GetFilter(k))) return true;
  return false;
}
}  // namespace

TzrRemoteCursor::TzrRemoteCursor(TzrRemoteDatabase& database, int32_t serverId, int32_t indexId,
                                 const TzrDataDictionary& dictionary, uint32_t timeout)
    : TzrAbstractCursor(database, timeout),
      m_serverId(serverId),
      m_indexId(indexId),
      m_dictionary(std::make_unique<TzrDataDictionary>()) {
  m_dictionary->Assign(dictionary);
}

TzrRemoteCursor::~TzrRemoteCursor() {
  if (m_held || m_switched) {
    // Closed: the server's place no longer matters.
    m_held.reset();
    m_switched.reset();
    RemoteSession().RemoveHolder(this);
  }
  try {
    m_filter.reset();  // attached server filters are removed first
    TzrPackWriter w;
    w.Int32(m_serverId);
    RemoteSession().Close(zrmCursorClose, w.Data(), Timeout());
  } catch (...) {
  }
}

TzrRemoteEngineSession& TzrRemoteCursor::RemoteSession() const {
  return static_cast<TzrRemoteDatabase&>(Database()).RemoteSession();
}

int32_t TzrRemoteCursor::Call(int32_t messageId, TzrPackWriter& w, std::vector<uint8_t>* reply,
                              int32_t exactLength) {
  if (!w.Ok()) return zrecInvalidParameter;
  m_atBegin = false;
  return RemoteSession().Call(this, messageId, w.Data(), Timeout(), reply, exactLength);
}

int32_t TzrRemoteCursor::CallInt32(int32_t messageId, TzrPackWriter& w, int32_t& value) {
  std::vector<uint8_t> reply;
  const int32_t code = Call(messageId, w, &reply, 4);
  if (code == 0) value = int32_t(zrLoad32(reply.data()));
  return code;
}

int32_t TzrRemoteCursor::CallTagged(int32_t messageId, std::vector<uint8_t>& data) {
  m_atBegin = false;
  return RemoteSession().Call(this, messageId, data, Timeout(), nullptr);
}

int32_t TzrRemoteCursor::CallFromPlace(std::span<const TzrBasePooledTransport::FlightRequest> between,
                                       int32_t messageId, TzrPackWriter& w, std::vector<uint8_t>* reply,
                                       int32_t exactLength, std::vector<uint8_t>& place) {
  place.clear();
  if (!w.Ok()) return zrecInvalidParameter;
  m_atBegin = false;
  const int32_t size = CurrentBookmarkSize();
  TzrPackWriter mark;
  mark.Int32(m_serverId).Int32(size);
  std::vector<TzrBasePooledTransport::FlightRequest> first{{zrmGetBookmark, mark.Data()}};
  first.insert(first.end(), between.begin(), between.end());
  std::vector<TzrDataMessage> replies;
  const int32_t code =
      RemoteSession().CallAfter(this, first, messageId, w.Data(), Timeout(), reply, replies, exactLength);
  if (!replies.empty() && replies[0].messageId == zrmGetBookmark && replies[0].errorCode == 0 &&
      replies[0].data.size() == size_t(size))
    place = std::move(replies[0].data);
  return code;
}

void TzrRemoteCursor::BackTo(const std::vector<uint8_t>& place) {
  if (!place.empty()) SendLevel(zrmSetToBookmark, BookmarkRequest(place));
}

int16_t TzrRemoteCursor::CurrentBookmarkSize() const {
  // Physical order (index -1) has no key: the bookmark is its 24-byte base.
  if (m_indexId < 0 || m_indexId >= m_dictionary->IndexCount()) return 24;
  return int16_t(m_dictionary->GetBookmarkSize(m_indexId));
}

bool TzrRemoteCursor::LocalFilterActive() const {
  return m_filter && m_filter->IsActive() && m_filter->IsLocal();
}

bool TzrRemoteCursor::Passes(const void* record) const { return m_filter->MatchRecord(record); }

// A time-out of 0 sets no deadline, as in the in-process cursor: a filter
// read then runs until it finds a record or the end.
uint64_t TzrRemoteCursor::DeadlineAfter(uint32_t ms) const {
  if (ms == 0) return UINT64_MAX;
  return static_cast<TzrRemoteServerEngine*>(GetServerEngine())->Now() + ms;
}

void TzrRemoteCursor::EnterTimeScope() {
  if (m_timeScope++ == 0) m_deadline = DeadlineAfter(Timeout());
}

void TzrRemoteCursor::LeaveTimeScope() {
  if (m_timeScope > 0) --m_timeScope;
}

void TzrRemoteCursor::StartFilterDeadline() {
  if (m_timeScope == 0) m_deadline = DeadlineAfter(m_filterTimeout);
}

bool TzrRemoteCursor::DeadlinePassed() const {
  return static_cast<TzrRemoteServerEngine*>(GetServerEngine())->Now() > m_deadline;
}

int32_t TzrRemoteCursor::TimedOutCode() const {
  return m_timeScope > 0 ? zrecOperationTimedOut : zrecFilterTimedOut;
}

void TzrRemoteCursor::SetTimeout(uint32_t ms) {
  if (ms == Timeout()) return;
  TzrAbstractCursor::SetTimeout(ms);
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(int32_t(ms));
  (void)Call(zrmCursorSetTimeout, w);
}

TzrRemoteCursor* TzrRemoteCursor::SameSessionCursor(TzrAbstractCursor* other) const {
  auto* rc = dynamic_cast<TzrRemoteCursor*>(other);
  if (!rc || &rc->RemoteSession() != &RemoteSession()) return nullptr;
  return rc;
}

int32_t TzrRemoteCursor::SetToBegin() {
  if (m_held) {
    m_held->steps = 0;
    return 0;
  }
  // A result the server set at its beginning (its answer sent ahead) and
  // not used since: nothing to ask.
  if (m_atBegin) return 0;
  TzrPackWriter w;
  w.Int32(m_serverId);
  return Call(zrmSetToBegin, w);
}

int32_t TzrRemoteCursor::SetToEnd() {
  // Setting a cursor the server holds at its end answers nothing but done
  // and changes no data: it is posted and goes with the session's next
  // request (an insert after it does not wait a round trip for it). As that
  // request would, it drops the replies sent ahead.
  DropHeld();
  RemoteSession().DropQueued();
  m_atBegin = false;
  TzrPackWriter w;
  w.Int32(m_serverId);
  TzrRemoteEngineSession& session = RemoteSession();
  if (session.Engine().PostAhead(session.ServerId(), w.Data(), zrmSetToEnd)) return 0;
  return Call(zrmSetToEnd, w);
}

int32_t TzrRemoteCursor::SetToCursor(TzrAbstractCursor* other) {
  if (other == this) return 0;
  TzrRemoteCursor* rc = SameSessionCursor(other);
  if (!rc) return zrecCursorOfOtherTable;
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(rc->m_serverId);
  return Call(zrmSetToCursor, w);
}

int32_t TzrRemoteCursor::SetToFilterMatch(TzrFilterHandle filter) {
  const auto* f = static_cast<const TzrBaseFilterEngine*>(filter);
  if (!f) return zrecInvalidFilterHandle;
  // The server searches when it sees all the search needs: no filter of the
  // client's is active, the search filter travels, and the session's server
  // takes the filter sent with a search (an older one matches every record
  // with it).
  std::vector<uint8_t> stream;
  if (LocalFilterActive() || !RemoteSession().TakesAhead() || !f->SaveToStream(stream).ok())
    return SearchOnClient(*f);
  TzrPackWriter w;
  w.Int32(m_serverId);
  w.Bytes(stream);
  return Call(zrmSetToFilterMatch, w);
}

int32_t TzrRemoteCursor::SearchOnClient(const TzrBaseFilterEngine& filter) {
  // The search filter selects, as the server takes it.
  std::unique_ptr<TzrBaseFilterEngine> search = filter.Clone();
  search->SetDictionary(m_dictionary.get());
  if (const TzrStatus s = search->Activate(nullptr); !s.ok()) return s.Code();
  int32_t index = -1;
  if (const int32_t code = GetIndexID(index); code != 0) return code;  // the bookmarks' size
  DropHeld();
  m_atBegin = false;
  // On a record-reference index the in-process search reads the whole table
  // in record order, whatever the range: the range is then set aside for
  // the search and set again after it (which sets the cursor at its
  // beginning, before it is set where the search ends).
  const bool setAside = m_range && index >= 0 && index < m_dictionary->IndexCount() &&
                        dynamic_cast<const TzrRefKeyDescriptor*>(m_dictionary->Index(index)->KeyDescriptor());
  TzrPackWriter head;
  head.Int32(m_serverId);
  if (setAside) SendLevel(zrmRangeReset, head.Data());
  std::vector<uint8_t> found, place;
  const int32_t code = ScanForMatch(*search, found, place);
  if (setAside) {
    TzrPackWriter w;
    RangeRequest(*m_range, w);
    SendLevel(zrmRangeSet, w.Data());
  }
  // The cursor stands on the record found (set by its bookmark), or at its
  // end when none passed. A search refused (another client's transaction
  // holding the table: 10249) leaves it where it stood, as the in-process
  // search is refused before it moves. All posted.
  if (code == 0)
    SendLevel(zrmSetToBookmark, found);
  else if (code == zrecNoCurrentRecord)
    SendLevel(zrmSetToEnd, head.Data());
  else
    BackTo(place);
  return code;
}

int32_t TzrRemoteCursor::ScanForMatch(TzrBaseFilterEngine& search, std::vector<uint8_t>& found,
                                      std::vector<uint8_t>& place) {
  const bool local = LocalFilterActive();
  const size_t length = size_t(RecordLength());
  const size_t markSize = size_t(CurrentBookmarkSize());
  TzrPackWriter head;
  head.Int32(m_serverId);
  const TzrBasePooledTransport::FlightRequest toBegin{zrmSetToBegin, head.Data()};
  bool first = true;
  for (int32_t bytes = kzrFirstRecordsBytes;;) {
    TzrPackWriter w;
    w.Int32(m_serverId).Int32(bytes).Byte(gboBookmarks);
    std::vector<uint8_t> batch;
    const int32_t code = first ? CallFromPlace({&toBegin, 1}, zrmRecordGetBatch, w, &batch, kLayoutLength, place)
                               : Call(zrmRecordGetBatch, w, &batch);
    first = false;
    // 15444: the server's filters found nothing before their time-out; the
    // server's cursor stands where they stopped, and the search goes on.
    if (code == zrecFilterTimedOut) continue;
    if (code != 0) return code;
    if (batch.size() < 8) return RemoteSession().Broken();
    const int32_t status = int32_t(zrLoad32(batch.data()));
    const int32_t count = int32_t(zrLoad32(batch.data() + 4));
    if (count < 0) return RemoteSession().Broken();
    size_t at = 8;
    for (int32_t k = 0; k < count; ++k) {
      if (batch.size() - at < 4 || zrLoad32(batch.data() + at) != length + markSize ||
          batch.size() - at - 4 < length + markSize)
        return RemoteSession().Broken();
      const uint8_t* record = batch.data() + at + 4;
      at += 4 + length + markSize;
      if ((local && !Passes(record)) || !search.MatchRecord(record)) continue;
      found = BookmarkRequest({record + length, markSize});
      return 0;
    }
    if (status == zrecAtEndOfTable) return zrecNoCurrentRecord;
    if (status != 0 && status != zrecFilterTimedOut) return status;
    // A record larger than the batch: the next one is not bounded.
    bytes = count == 0 && status == 0 ? INT32_MAX : kzrLeastBatchBytes;
  }
}

int32_t TzrRemoteCursor::GetBookmark(void* bookmark, int32_t size) {
  if (size < 0) return zrecInvalidParameter;
  // The record just read from those held: its bookmark came with it.
  if (ReadsHeld() && size == m_held->bookmarkSize && m_held->steps >= 1 &&
      size_t(m_held->steps) <= m_held->records.size()) {
    const size_t at = m_held->records[size_t(m_held->steps - 1)] + size_t(RecordLength());
    if (size > 0) std::memcpy(bookmark, m_held->stream.data() + at, size_t(size));
    return 0;
  }
  // A bookmark sent ahead with a read has the size of the cursor's index:
  // asked for another size, it is not taken.
  if (size != CurrentBookmarkSize()) RemoteSession().DropQueued();
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(size);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmGetBookmark, w, &reply, size);
  if (code == 0 && size > 0) std::memcpy(bookmark, reply.data(), size_t(size));
  return code;
}

int32_t TzrRemoteCursor::CompareBookmarks(const void* bookmark1, const void* bookmark2,
                                          int32_t size, int32_t& result) {
  result = 0;
  if (size < 0) return zrecInvalidParameter;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteInteger(size);
  zrWriteRawList(w, {static_cast<const uint8_t*>(bookmark1), size_t(size)});
  zrWriteRawList(w, {static_cast<const uint8_t*>(bookmark2), size_t(size)});
  std::vector<uint8_t> reply;
  m_atBegin = false;
  const int32_t code = RemoteSession().Call(this, zrmCompareBookmarks, data, Timeout(), &reply);
  // On a failure the order is 0, as the in-process cursor leaves it.
  result = code == 0 ? int8_t(reply[0]) : 0;
  return code;
}

std::vector<uint8_t> TzrRemoteCursor::BookmarkRequest(std::span<const uint8_t> bookmark) const {
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteInteger(int32_t(bookmark.size()));
  zrWriteRawList(w, bookmark);
  return data;
}

int32_t TzrRemoteCursor::SetToBookmark(const void* bookmark, int32_t size) {
  if (size < 0) return zrecInvalidParameter;
  std::vector<uint8_t> data = BookmarkRequest({static_cast<const uint8_t*>(bookmark), size_t(size)});
  return CallTagged(zrmSetToBookmark, data);
}

int32_t TzrRemoteCursor::AskRecord(int32_t messageId, uint8_t lock, uint16_t wanted,
                                   std::vector<uint8_t>& record) {
  if (lock != 0) DropHeld();  // locked reads go to the server from now on
  TzrPackWriter w = RecordRequest(lock, wanted);
  return Call(messageId, w, &record, wanted);
}

TzrPackWriter TzrRemoteCursor::RecordRequest(uint8_t lock, uint16_t wanted) const {
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(lock).UInt16(wanted).UInt16(uint16_t(CurrentBookmarkSize()));
  return w;
}

int32_t TzrRemoteCursor::RecordGet(uint8_t lock, void* buffer) {
  const bool local = LocalFilterActive();
  const uint16_t wanted = (buffer || local) ? uint16_t(RecordLength()) : 0;
  // A record sent ahead (after a search found it) was read whole and
  // without a lock: another read is asked.
  if (lock != 0 || wanted == 0) RemoteSession().DropQueued();
  // A lock the read takes for a record the client's filters refuse is let
  // go again, as in process, unless the cursor held it before.
  int32_t lockedBefore = 0;
  if (lock != 0 && local && RecordIsLocked(lock, lockedBefore) != 0) lockedBefore = 0;
  std::vector<uint8_t> record;
  int32_t code = AskRecord(zrmRecordGet, lock, wanted, record);
  if (code != 0) return code;
  if (!record.empty() && local && !Passes(record.data())) {
    code = zrecNoCurrentRecord;
    if (lock && lockedBefore != 1) (void)RecordRelLock(false);
  }
  if (buffer && !record.empty()) std::memcpy(buffer, record.data(), record.size());
  if (code == 0) (void)Notify(zrnaRecordRead, false, {buffer});
  return code;
}

int32_t TzrRemoteCursor::ReadLoop(int32_t messageId, uint8_t lock, void* buffer,
                                  const void* /*unused*/, int32_t fieldCount,
                                  int32_t partialLength, const void* key, bool forward,
                                  bool firstCall) {
  const bool local = LocalFilterActive();
  const uint16_t wanted = (buffer || local) ? uint16_t(RecordLength()) : 0;
  if (m_filter) StartFilterDeadline();
  std::vector<uint8_t> record;
  // A locked read under a filter of the client's walks without a lock
  // first: where it began, asked with its first read.
  std::vector<uint8_t> start;
  bool first = true;
  for (;;) {
    int32_t code;
    if (messageId == zrmRecordGetForKey) {
      TzrPackWriter w;
      w.Int32(m_serverId).Int32(fieldCount).Int32(partialLength).Byte(forward).Byte(firstCall);
      w.UInt16(wanted).UInt16(wanted ? uint16_t(CurrentBookmarkSize()) : 0).Byte(0);
      w.Bytes(key, size_t(RecordLength()));
      code = Call(messageId, w, &record, wanted);
      firstCall = false;  // repeats continue from the last record found
    } else {
      // Under a filter of the client's, records are read without a lock
      // until one passes (as in process: a record the filters refuse is
      // never locked, nor a lock held on it let go).
      if (local && lock && first) {
        TzrPackWriter w = RecordRequest(0, wanted);
        code = CallFromPlace({}, messageId, w, &record, wanted, start);
      } else {
        code = AskRecord(messageId, local ? 0 : lock, wanted, record);
      }
      first = false;
    }
    if (code == zrecFilterTimedOut && m_timeScope > 0 && !DeadlinePassed()) continue;
    if (local && lock && messageId != zrmRecordGetForKey &&
        code == (forward ? zrecAtEndOfTable : zrecAtBeginningOfTable))
      return LockedWalkEnded(lock, forward, buffer, start);
    if (code != 0) return code;
    if (record.empty()) break;
    if (messageId == zrmRecordGetForKey) (void)Notify(zrnaRecordRead, false, {buffer});
    if (local && !Passes(record.data())) {
      if (DeadlinePassed()) {
        if (buffer) std::memcpy(buffer, record.data(), record.size());
        return TimedOutCode();
      }
      continue;
    }
    if (local && lock && messageId != zrmRecordGetForKey) {
      if (const int32_t locked = LockPassed(lock, forward, start); locked != 0) return locked;
    }
    if (buffer) std::memcpy(buffer, record.data(), record.size());
    break;
  }
  if (messageId != zrmRecordGetForKey) (void)Notify(zrnaRecordRead, false, {buffer});
  return 0;
}

int32_t TzrRemoteCursor::LockedWalkEnded(uint8_t lock, bool forward, void* buffer,
                                         const std::vector<uint8_t>& start) {
  const int32_t end = forward ? zrecAtEndOfTable : zrecAtBeginningOfTable;
  // Begun at the end, the in-process read answers at once, joining nothing.
  if (m_deletingAll || start.size() < 24 || start[8] == (forward ? zrpsEnd : zrpsBegin)) return end;
  const uint16_t length = uint16_t(RecordLength());
  TzrPackWriter back = RecordRequest(0, 0);
  const TzrBasePooledTransport::FlightRequest step{forward ? zrmRecordGetPrior : zrmRecordGetNext, back.Data()};
  TzrPackWriter w = RecordRequest(lock, length);
  std::vector<uint8_t> record;
  std::vector<TzrDataMessage> replies;
  m_atBegin = false;
  const int32_t code = RemoteSession().CallAfter(this, {&step, 1}, forward ? zrmRecordGetNext : zrmRecordGetPrior,
                                                 w.Data(), Timeout(), &record, replies, length);
  if (code == end) return end;
  if (code != 0) {
    BackTo(start);
    return code;
  }
  // A record another client added at the end meanwhile, locked by the
  // step: taken when the filter passes it, else let go (the cursor at the
  // end again).
  if (Passes(record.data())) {
    if (buffer) std::memcpy(buffer, record.data(), record.size());
    (void)Notify(zrnaRecordRead, false, {buffer});
    return 0;
  }
  (void)RecordRelLock(false);
  TzrPackWriter head;
  head.Int32(m_serverId);
  SendLevel(forward ? zrmSetToEnd : zrmSetToBegin, head.Data());
  return end;
}

int32_t TzrRemoteCursor::LockPassed(uint8_t lock, bool forward, const std::vector<uint8_t>& start) {
  // The record's bookmark came ahead with its read.
  std::vector<uint8_t> mark(static_cast<size_t>(CurrentBookmarkSize()));
  const bool marked = GetBookmark(mark.data(), int32_t(mark.size())) == 0;
  std::vector<uint8_t> none;
  const int32_t code = AskRecord(zrmRecordGet, lock, 0, none);
  if (code != 0 && code != zrecRecordLockedByOther) BackTo(start);
  if (code != zrecRecordLockedByOther || !marked) return code;
  // Refused: as in process, the cursor stands on the crack before the
  // record (after it, reading back), so that the next read meets it again.
  if (zrSetBookmarkState(mark.data(), uint32_t(mark.size()), forward ? zrpsCrackBefore : zrpsCrackAfter))
    SendLevel(zrmSetToBookmark, BookmarkRequest(mark));
  return code;
}

int32_t TzrRemoteCursor::RecordGetNext(uint8_t lock, void* buffer) {
  if (lock == 0 && ReadsHeld()) {
    const int32_t code = HeldRecordGetNext(buffer);
    if (code != kNotHeld) return code;
  }
  return ReadLoop(zrmRecordGetNext, lock, buffer, nullptr, 0, 0, nullptr, true, false);
}

int32_t TzrRemoteCursor::RecordGetPrior(uint8_t lock, void* buffer) {
  return ReadLoop(zrmRecordGetPrior, lock, buffer, nullptr, 0, 0, nullptr, false, false);
}

int32_t TzrRemoteCursor::RecordGetForKey(int32_t fieldCount, int32_t partialLength,
                                         const void* key, void* buffer, bool forward,
                                         bool firstCall) {
  if (!key) return zrecInvalidParameter;
  return ReadLoop(zrmRecordGetForKey, 0, buffer, nullptr, fieldCount, partialLength, key, forward,
                  firstCall);
}

int32_t TzrRemoteCursor::RecordInsert(uint8_t lock, const void* buffer) {
  if (!buffer) return zrecInvalidParameter;
  void* record = const_cast<void*>(buffer);
  int32_t code = Notify(zrnaRecordInsert, true, {int64_t(lock), record});
  if (code != 0) return code;
  if (lock && LocalFilterActive() && !Passes(buffer)) {
    // In process the checks of any write come before the filter's: the
    // transaction's state, the table locked or held by another transaction
    // (10245, 10249), the table then joined for writing. An empty batch makes
    // those checks on the server and writes nothing.
    std::vector<uint8_t> empty(kzrBatchHeaderSize, 0);  // the cursor id, a count of 0
    code = RecordInsertBatch(empty);
    return code != 0 ? code : zrecRecordLockFailed;
  }
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteInteger(lock);
  w.WriteInteger(RecordLength());
  zrWriteRawList(w, {static_cast<const uint8_t*>(buffer), size_t(RecordLength())});
  w.WriteInteger(CurrentBookmarkSize());
  code = CallTagged(zrmRecordInsert, data);
  if (code == 0) (void)Notify(zrnaRecordInsert, false, {int64_t(lock), record});
  return code;
}

int32_t TzrRemoteCursor::RecordModify(const void* buffer, bool releaseLock) {
  if (!buffer) return zrecInvalidParameter;
  void* record = const_cast<void*>(buffer);
  int32_t code = Notify(zrnaRecordModify, true, {record, static_cast<void*>(nullptr), releaseLock});
  if (code != 0) return code;
  if (!releaseLock && LocalFilterActive() && !Passes(buffer)) return zrecRecordLockFailed;
  // The place of the record before the change, when the cursor must go back
  // to it (below).
  std::vector<uint8_t> before;
  // In process a modify without a current record answers before it touches
  // the table; the read below would join it (inside a transaction, a link
  // another's write then waits for). The cursor's state is asked first, the
  // failing answer left to the modify itself.
  int32_t lockState = 0;
  if (LocalFilterActive() && RecordIsLocked(0, lockState) == 0) {
    // As in process, a stored record that the cursor's filters do not pass
    // is not changed (8709); the server does not know the client's filters.
    // Any other answer of the read is left to the modify itself.
    std::vector<uint8_t> stored;
    if (AskRecord(zrmRecordGet, 0, uint16_t(RecordLength()), stored) == 0 && !stored.empty()) {
      if (!Passes(stored.data())) return zrecNoCurrentRecord;
      before.resize(size_t(CurrentBookmarkSize()));  // sent ahead with the read
      if (GetBookmark(before.data(), int32_t(before.size())) != 0) before.clear();
    }
  }
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteBoolean(releaseLock);
  w.WriteInteger(RecordLength());
  zrWriteRawList(w, {static_cast<const uint8_t*>(buffer), size_t(RecordLength())});
  w.WriteInteger(CurrentBookmarkSize());
  code = CallTagged(zrmRecordModify, data);
  if (code == 0 && !before.empty() && !Passes(buffer)) {
    // The changed record left the cursor's view by a filter of the client's:
    // as in process, the cursor goes back to where the record stood (the
    // server's cursor followed it; posted), and what the server sent ahead
    // of the record where it went is dropped.
    RemoteSession().DropQueued();
    SendLevel(zrmSetToBookmark, BookmarkRequest(before));
  }
  if (code == 0)
    code = Notify(zrnaRecordModify, false, {record, static_cast<void*>(nullptr), releaseLock});
  return code;
}

int32_t TzrRemoteCursor::RecordDelete(void* buffer) {
  std::vector<uint8_t> temporary;
  uint16_t wanted = buffer ? uint16_t(RecordLength()) : 0;
  if (LocalFilterActive()) {
    if (!buffer) {
      temporary.resize(size_t(RecordLength()));
      buffer = temporary.data();
    }
    const int32_t code = RecordGet(2, buffer);
    // The table's write link refused before the lock: the in-process
    // delete answers any failure to lock the record with 10241.
    if (code == zrecLockTimeout || code == zrecDeadlock) return zrecRecordLockedByOther;
    if (code != 0) return code;
    wanted = 0;  // the buffer already holds the record
  }
  int32_t code = Notify(zrnaRecordDelete, true, {buffer});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).UInt16(wanted);
  std::vector<uint8_t> reply;
  code = Call(zrmRecordDelete, w, &reply, wanted);
  if (code != 0) return code;
  if (wanted) std::memcpy(buffer, reply.data(), reply.size());
  return Notify(zrnaRecordDelete, false, {buffer});
}

int32_t TzrRemoteCursor::RecordIsLocked(uint8_t lockType, int32_t& state) {
  state = 0;
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(lockType);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmRecordIsLocked, w, &reply);
  if (code == 0) state = reply[0];
  return code;
}

int32_t TzrRemoteCursor::RecordRelLock(bool all) {
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(all);
  return Call(zrmRecordRelLock, w);
}

int32_t TzrRemoteCursor::AutoIncGet(int32_t& value) {
  value = 0;
  TzrPackWriter w;
  w.Int32(m_serverId);
  return CallInt32(zrmAutoIncGet, w, value);
}

int32_t TzrRemoteCursor::AutoIncSet(int32_t value) {
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(value);
  return Call(zrmAutoIncSet, w);
}

// --- Filters ------------------------------------------------------------------------------

int32_t TzrRemoteCursor::FilterAddSimpleExpression(const void* expression,
                                                   TzrFilterHandle& handle) {
  return FilterAdd(std::make_unique<TzrSimpleExpressionFilter>(expression), handle);
}

int32_t TzrRemoteCursor::FilterAddCallback(intptr_t userData, TzrCursorFilterCallback callback,
                                           TzrFilterHandle& handle) {
  return FilterAdd(std::make_unique<TzrCallbackFilter>(userData, callback), handle);
}

int32_t TzrRemoteCursor::FilterAdd(std::unique_ptr<TzrBaseFilterEngine> filter,
                                   TzrFilterHandle& handle) {
  handle = nullptr;
  DropHeld();
  if (!filter) return zrecInvalidParameter;
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> stream;
  if (filter->SaveToStream(stream).ok()) {
    w.Bytes(stream);
    std::vector<uint8_t> reply;
    if (Call(zrmFilterAdd, w, &reply) == 0)
      filter = std::make_unique<TzrRemoteFilter>(*this, int32_t(zrLoad32(reply.data())), true,
                                                 std::move(stream));
  }
  filter->SetDictionary(m_dictionary.get());
  handle = filter.get();
  if (!m_filter) {
    m_filter = std::move(filter);
  } else if (auto* hub = dynamic_cast<TzrFilterHub*>(m_filter.get())) {
    hub->AddFilter(std::move(filter));
  } else {
    m_filter = std::make_unique<TzrFilterHub>(std::move(m_filter), std::move(filter));
    m_filter->SetDictionary(m_dictionary.get());
  }
  return 0;
}

int32_t TzrRemoteCursor::SendFilterMessage(int32_t messageId, int32_t filterId) {
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(filterId);
  return Call(messageId, w);
}

int32_t TzrRemoteCursor::FilterSetTimeout(uint32_t ms) {
  if (ms == m_filterTimeout) return 0;
  const int32_t code = SendFilterMessage(zrmFilterSetTimeout, int32_t(ms));
  if (code == 0) m_filterTimeout = ms;
  return code;
}

// The holder's own switch runs first; switching all filters of a holder
// that lives in the server sends the message with id 0.
int32_t TzrRemoteCursor::FilterSwitch(TzrFilterHandle handle, bool activate) {
  if (!m_filter) return zrecInvalidFilterHandle;
  DropHeld();
  auto* f = const_cast<TzrBaseFilterEngine*>(static_cast<const TzrBaseFilterEngine*>(handle));
  const TzrStatus s = activate ? m_filter->Activate(f) : m_filter->Deactivate(f);
  if (!s.ok()) return s.Code();
  if (!handle && HoldsServerFilters(*m_filter))
    return SendFilterMessage(activate ? zrmFilterActivate : zrmFilterDeactivate, 0);
  return 0;
}

int32_t TzrRemoteCursor::FilterActivate(TzrFilterHandle handle) { return FilterSwitch(handle, true); }

int32_t TzrRemoteCursor::FilterDeactivate(TzrFilterHandle handle) {
  return FilterSwitch(handle, false);
}

int32_t TzrRemoteCursor::FilterRemove(TzrFilterHandle handle) {
  DropHeld();
  if (handle) {
    if (!m_filter) return zrecInvalidFilterHandle;
    auto* f = const_cast<TzrBaseFilterEngine*>(static_cast<const TzrBaseFilterEngine*>(handle));
    return m_filter->Release(f, m_filter).Code();
  }
  // All of none: refused as the in-process cursor refuses it.
  if (!m_filter) return zrecInvalidFilterHandle;
  const bool remote = HoldsServerFilters(*m_filter);
  m_filter->Detach();
  if (remote) (void)SendFilterMessage(zrmFilterRemove, 0);
  m_filter.reset();
  return 0;
}

// --- Indexes, keys, ranges --------------------------------------------------------------------

int32_t TzrRemoteCursor::SwitchToIndex(const std::string* indexName, int32_t indexNumber,
                                       bool keepPosition) {
  if (m_switched && !keepPosition &&
      (indexName ? m_dictionary->GetIndexFromName(*indexName) : indexNumber) == m_switched->index) {
    // The server made this switch with the open: its answers came ahead.
    const std::unique_ptr<Switched> switched = std::move(m_switched);
    m_indexId = switched->index;
    m_indexKnown = true;
    m_atBegin = false;
    m_range.reset();
    if (!m_held) RemoteSession().RemoveHolder(this);
    if (!switched->begun) return 0;
    MarkAtBegin();
    return switched->records ? HoldRecords(std::move(*switched->records)) : 0;
  }
  DropHeld();
  const bool known = indexName ? m_dictionary->GetIndexFromName(*indexName) >= 0
                               : indexNumber >= -1 && indexNumber < std::max(m_dictionary->IndexCount(), 1);
  if (keepPosition && known && LocalFilterActive()) {
    // The place is kept only on a record the cursor's filters pass, as in
    // process; the server does not know the client's. (An index that does
    // not exist is the server's to refuse first.)
    std::vector<uint8_t> record(static_cast<size_t>(RecordLength()));
    if (RecordGet(0, record.data()) != 0) return zrecNoCurrentRecord;
  }
  TzrPackWriter w;
  w.Int32(m_serverId).Name(indexName ? *indexName : std::string()).Int32(indexNumber);
  w.Byte(keepPosition);
  const int32_t code = CallInt32(zrmSwitchToIndex, w, m_indexId);
  if (code != 0) return code;
  m_indexKnown = true;
  m_range.reset();  // a switch clears the range
  if (keepPosition) return 0;
  // Set at its beginning, with the first records of the new order.
  return TakeBeginAhead(this);
}

int32_t TzrRemoteCursor::GetIndexID(int32_t& indexNumber) {
  // The server's cursor changes its index only by SwitchToIndex, whose
  // answer (like the open's) names it: once known, it is not asked again.
  if (!m_indexKnown) {
    TzrPackWriter w;
    w.Int32(m_serverId);
    const int32_t code = CallInt32(zrmGetIndexID, w, m_indexId);
    if (code != 0) return code;
    m_indexKnown = true;
  }
  indexNumber = m_indexId;
  return 0;
}

int32_t TzrRemoteCursor::SetToKey(TzrKeySearchAction action, int32_t fieldCount,
                                  int32_t partialLength, const void* key) {
  if (!key) return zrecInvalidParameter;
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(fieldCount).Int32(partialLength).Byte(uint8_t(action)).Byte(0);
  w.Bytes(key, size_t(RecordLength()));
  return Call(zrmSetToKey, w);
}

int32_t TzrRemoteCursor::RangeReset() {
  DropHeld();
  m_range.reset();
  TzrPackWriter w;
  w.Int32(m_serverId);
  return Call(zrmRangeReset, w);
}

int32_t TzrRemoteCursor::RangeSet(int32_t lowFieldCount, int32_t lowPartialLength,
                                  const void* lowKey, bool lowInclusive, int32_t highFieldCount,
                                  int32_t highPartialLength, const void* highKey,
                                  bool highInclusive) {
  DropHeld();
  const auto length = size_t(RecordLength());
  Range range{lowFieldCount, lowPartialLength, lowInclusive, {}, highFieldCount, highPartialLength, highInclusive, {}};
  if (lowKey) range.low.assign(static_cast<const uint8_t*>(lowKey), static_cast<const uint8_t*>(lowKey) + length);
  if (highKey) range.high.assign(static_cast<const uint8_t*>(highKey), static_cast<const uint8_t*>(highKey) + length);
  TzrPackWriter w;
  RangeRequest(range, w);
  const int32_t code = Call(zrmRangeSet, w);
  // A failure, or no key at all, leaves both bounds inactive.
  m_range.reset();
  if (code == 0 && (lowKey || highKey)) m_range = std::move(range);
  return code;
}

void TzrRemoteCursor::RangeRequest(const Range& range, TzrPackWriter& w) const {
  const auto lowLength = int32_t(range.low.size()), highLength = int32_t(range.high.size());
  w.Int32(m_serverId);
  w.Int32(range.lowFields).Int32(range.lowPartial).Int32(lowLength).Byte(range.lowInclusive).Byte(0);
  w.Int32(range.highFields).Int32(range.highPartial).Int32(highLength).Byte(range.highInclusive).Byte(0);
  w.Bytes(range.low.data(), range.low.size()).Bytes(range.high.data(), range.high.size());
}

int32_t TzrRemoteCursor::CompareKeys(int32_t fieldCount, int32_t partialLength, const void* key1,
                                     const void* key2, int32_t& result) {
  if (!key1 || !key2) return zrecInvalidParameter;
  const int32_t length = RecordLength();
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(fieldCount).Int32(partialLength);
  w.Int32(length).Byte(0).Int32(length).Byte(0);
  w.Bytes(key1, size_t(length)).Bytes(key2, size_t(length));
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmCompareKeys, w, &reply);
  if (code == 0) result = int8_t(reply[0]);
  return code;
}

// --- Records sent ahead ---------------------------------------------------------------------

int32_t TzrRemoteCursor::TakeBeginAhead(void* requester) {
  // A session at the plain level takes none of it (an earlier server of
  // ours sends it to everyone): the next request drops it.
  if (!RemoteSession().TakesAhead()) return 0;
  const std::optional<TzrDataMessage> begun = RemoteSession().TakeAhead(requester, zrmSetToBegin);
  if (!begun || begun->errorCode != 0) return 0;
  MarkAtBegin();
  std::optional<TzrDataMessage> ahead = RemoteSession().TakeAhead(requester, zrmRecordGetBatch);
  if (!ahead || ahead->errorCode != 0) return 0;
  return HoldRecords(std::move(*ahead));
}

int32_t TzrRemoteCursor::SwitchedAhead(int32_t index, void* requester) {
  auto switched = std::make_unique<Switched>();
  switched->index = index;
  const std::optional<TzrDataMessage> begun = RemoteSession().TakeAhead(requester, zrmSetToBegin);
  switched->begun = begun && begun->errorCode == 0;
  if (switched->begun) {
    std::optional<TzrDataMessage> records = RemoteSession().TakeAhead(requester, zrmRecordGetBatch);
    if (records && records->errorCode == 0) switched->records = std::move(records);
  }
  m_switched = std::move(switched);
  RemoteSession().AddHolder(this);
  return 0;
}

int32_t TzrRemoteCursor::TakeSwitchAhead(void* requester, bool& taken) {
  taken = false;
  if (!RemoteSession().TakesAhead()) return 0;
  if (!RemoteSession().NextAhead(requester, zrmSwitchToIndex)) return 0;
  const std::optional<TzrDataMessage> switched = RemoteSession().TakeAhead(requester, zrmSwitchToIndex);
  if (switched->errorCode != 0) return 0;
  if (switched->data.size() != 4) return RemoteSession().Broken();
  taken = true;
  return SwitchedAhead(int32_t(zrLoad32(switched->data.data())), requester);
}

int32_t TzrRemoteCursor::HoldRecords(TzrDataMessage ahead) {
  auto held = std::make_unique<Held>();
  held->stream = std::move(ahead.data);
  const std::vector<uint8_t>& s = held->stream;
  if (s.size() < 8) return RemoteSession().Broken();
  const int32_t status = int32_t(zrLoad32(s.data()));
  const int32_t count = int32_t(zrLoad32(s.data() + 4));
  if (count < 0 || (status != 0 && status != zrecAtEndOfTable)) return RemoteSession().Broken();
  const size_t length = size_t(RecordLength());
  const int32_t bookmarkSize = CurrentBookmarkSize();
  bool usable = true;
  size_t at = 8;
  for (int32_t k = 0; k < count; ++k) {
    if (s.size() - at < 4) return RemoteSession().Broken();
    const size_t entry = zrLoad32(s.data() + at);
    at += 4;
    if (entry < length || s.size() - at < entry) return RemoteSession().Broken();
    // Bookmarks of another size than the client's (or BLOB blocks) cannot
    // answer its reads.
    usable = usable && entry == length + size_t(bookmarkSize);
    held->records.push_back(at);
    at += entry;
  }
  // A batch that met the end keeps the length word of the read that did.
  const size_t tail = s.size() - at;
  if (tail != 0 && !(tail == 4 && status == zrecAtEndOfTable)) return RemoteSession().Broken();
  if (!usable) return 0;
  held->bookmarkSize = bookmarkSize;
  held->whole = status == zrecAtEndOfTable;
  m_held = std::move(held);
  RemoteSession().AddHolder(this);
  return 0;
}

int32_t TzrRemoteCursor::HeldRecordGetNext(void* buffer) {
  Held& h = *m_held;
  const auto count = int32_t(h.records.size());
  if (h.steps < count) {
    const uint8_t* record = h.stream.data() + h.records[size_t(h.steps)];
    if (buffer) std::memcpy(buffer, record, size_t(RecordLength()));
    ++h.steps;
    (void)Notify(zrnaRecordRead, false, {buffer});
    return 0;
  }
  if (!h.whole) return kNotHeld;
  h.steps = count + 1;  // the server's cursor stands past the end too
  return zrecAtEndOfTable;
}

// The batch the server makes from the same place: entries while the stream
// is under the byte limit and the count under the record limit; a read that
// meets the end leaves its length word alone.
int32_t TzrRemoteCursor::HeldRecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                                            std::vector<uint8_t>& stream, int32_t recordLimit) {
  Held& h = *m_held;
  // A negative limit is the server's to refuse.
  if (!h.whole || (options & ~gboBookmarks) != 0 || byteLimit < 0) return kNotHeld;
  const auto count = int32_t(h.records.size());
  const size_t length = size_t(RecordLength());
  const size_t bookmark = (options & gboBookmarks) ? size_t(h.bookmarkSize) : 0;
  const size_t limit = size_t(std::max(byteLimit, 0));
  stream.clear();
  Put32(stream, 0);
  Put32(stream, 0);
  int32_t status = 0, n = 0;
  while (status == 0 && stream.size() < limit && (recordLimit <= 0 || n < recordLimit)) {
    if (h.steps >= count) {
      Put32(stream, int32_t(length + bookmark));
      h.steps = count + 1;
      status = zrecAtEndOfTable;
      break;
    }
    Put32(stream, int32_t(length + bookmark));
    const uint8_t* record = h.stream.data() + h.records[size_t(h.steps)];
    stream.insert(stream.end(), record, record + length + bookmark);
    ++h.steps;
    ++n;
  }
  zrStore32(stream.data(), uint32_t(status));
  zrStore32(stream.data() + 4, uint32_t(n));
  return 0;
}

void TzrRemoteCursor::SendLevel(int32_t messageId, std::span<const uint8_t> data) {
  TzrRemoteEngineSession& session = RemoteSession();
  if (session.Engine().PostAhead(session.ServerId(), data, messageId)) return;
  // The post could not go: asked, under a requester of its own (the
  // cursor's place stays known).
  (void)session.Request(&m_held, messageId, data, Timeout(), nullptr);
}

void TzrRemoteCursor::Level() {
  if (m_switched) {
    // Back to the index the open left the cursor on, at its beginning.
    m_switched.reset();
    if (!m_held) RemoteSession().RemoveHolder(this);
    const bool named = m_indexId >= 0 && m_indexId < m_dictionary->IndexCount();
    TzrPackWriter w;
    w.Int32(m_serverId).Name(named ? m_dictionary->Index(m_indexId)->name : std::string());
    w.Int32(m_indexId).Byte(0);
    SendLevel(zrmSwitchToIndex, w.Data());
  }
  if (!m_held) return;
  Held& h = *m_held;
  if (h.serverSteps == h.steps) return;
  h.serverSteps = h.steps;  // before sending: a request made here comes back to Level
  const auto count = int32_t(h.records.size());
  if (h.steps == 0 || h.steps > count) {
    TzrPackWriter w;
    w.Int32(m_serverId);
    SendLevel(h.steps == 0 ? zrmSetToBegin : zrmSetToEnd, w.Data());
    return;
  }
  // On the record last read: the server's cursor is set by its bookmark,
  // which names it by key and record reference (not by how many records
  // lie before it, which another client's insert or delete changes).
  const uint8_t* bookmark = h.stream.data() + h.records[size_t(h.steps - 1)] + size_t(RecordLength());
  SendLevel(zrmSetToBookmark, BookmarkRequest({bookmark, size_t(h.bookmarkSize)}));
}

void TzrRemoteCursor::DropHeld() {
  Level();  // a switch made ahead goes back too
  if (!m_held) return;
  m_held.reset();
  // The server's cursor stands where the reads held left it.
  m_atBegin = false;
  if (!m_switched) RemoteSession().RemoveHolder(this);
}

// --- Batches and bulk work ---------------------------------------------------------------------

int32_t TzrRemoteCursor::RecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                                        std::vector<uint8_t>& stream, int32_t recordLimit) {
  if (LocalFilterActive()) return zrecCapabilityNotSupported;
  // Over the network each batch is a round trip: a caller asking for a
  // small one (sized to stay in the processor's cache) gets at least
  // 256 KB.
  if (byteLimit > 0 && byteLimit < kzrLeastBatchBytes) byteLimit = kzrLeastBatchBytes;
  if (ReadsHeld()) {
    const int32_t code = HeldRecordGetBatch(byteLimit, options, stream, recordLimit);
    if (code != kNotHeld) return code;
  }
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(byteLimit);
  int32_t message = zrmRecordGetBatch;
  if (recordLimit > 0) {
    w.Int32(recordLimit);
    message = zrmRecordGetBatchLimit;
  }
  w.Byte(options);
  std::vector<uint8_t> reply;
  const int32_t code = Call(message, w, &reply);
  stream = std::move(reply);
  return code;
}

int32_t TzrRemoteCursor::RecordInsertBatch(std::span<const uint8_t> stream) {
  if (stream.size() < 4) return zrecInvalidParameter;
  std::vector<uint8_t> data(stream.begin(), stream.end());
  zrStore32(data.data(), uint32_t(m_serverId));
  return CallTagged(zrmRecordInsertBatch, data);
}

int32_t TzrRemoteCursor::CopyRecords(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                                     int32_t commitThreshold) {
  if (blobMode == zrbcLink) return zrecInvalidParameter;
  if (LocalFilterActive()) return zrecCapabilityNotSupported;
  TzrRemoteCursor* other = SameSessionCursor(target);
  if (!other) return zrecDifferentSessions;
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(other->m_serverId).Byte(uint8_t(blobMode)).Int32(commitThreshold);
  return Call(zrmCopyRecords, w);
}

int32_t TzrRemoteCursor::CopyRecordsEx(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                                       int32_t commitThreshold, bool checkRequired) {
  if (blobMode == zrbcLink) return zrecInvalidParameter;
  if (LocalFilterActive()) return zrecCapabilityNotSupported;
  TzrRemoteCursor* other = SameSessionCursor(target);
  if (!other) return zrecDifferentSessions;
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(other->m_serverId).Byte(uint8_t(blobMode)).Int32(commitThreshold);
  w.Byte(checkRequired);
  return Call(zrmCopyRecordsEx, w);
}

int32_t TzrRemoteCursor::DeleteRecords() {
  if (!LocalFilterActive()) {
    TzrPackWriter w;
    w.Int32(m_serverId);
    return Call(zrmDeleteRecords, w);
  }
  auto& db = static_cast<TzrRemoteDatabase&>(Database());
  int32_t code = SetToBegin();
  if (code != 0) return code;
  code = db.TransactionStart(false, false);
  if (code != 0) return code;
  try {
    std::vector<uint8_t> record(static_cast<size_t>(RecordLength()));
    auto next = [&] {
      int32_t c;
      do c = RecordGetNext(2, record.data());
      while (c == zrecFilterTimedOut);
      return c;
    };
    m_deletingAll = true;
    code = next();
    while (code == 0) {
      code = RecordDelete(record.data());
      if (code != 0 && (code < 8708 || code > 8710)) break;
      code = next();
    }
    if (code == zrecAtEndOfTable) code = 0;
  } catch (...) {
    code = zrecUnexpectedException;
  }
  m_deletingAll = false;
  if (code == 0) return db.TransactionCommit();
  (void)db.TransactionRollback();
  return code;
}

// --- BLOBs and streams -------------------------------------------------------------------------

int32_t TzrRemoteCursor::BlobCreate(int64_t& blob) {
  blob = 0;
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmBlobCreate, w, &reply);
  if (code == 0) blob = int64_t(zrLoad64(reply.data()));
  return code;
}

int32_t TzrRemoteCursor::BlobCreateFile(const std::string& fileName, int64_t& blob) {
  blob = 0;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(fileName);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmBlobCreateFile, w, &reply);
  if (code == 0) blob = int64_t(zrLoad64(reply.data()));
  return code;
}

int32_t TzrRemoteCursor::BlobDelete(int64_t blob) {
  TzrPackWriter w;
  w.Int32(m_serverId).Int64(blob);
  return Call(zrmBlobDelete, w);
}

int32_t TzrRemoteCursor::BlobFree(int64_t blob) {
  TzrPackWriter w;
  w.Int32(m_serverId).Int64(blob);
  return Call(zrmBlobFree, w);
}

int32_t TzrRemoteCursor::BlobRead(int64_t blob, int64_t offset, int32_t length, void* buffer,
                                  int32_t& bytesRead) {
  bytesRead = 0;
  // The protocol carries 31-bit offsets, as far as the store holds BLOBs.
  if (offset < 0 || offset > INT32_MAX) return zrecInvalidBlobOffset;
  if (length < 0) return zrecInvalidParameter;
  // The BLOB sent ahead with its length answers a read of it whole only.
  const bool whole = m_blobAhead && m_blobAhead->blob == blob && offset == 0 && length == m_blobAhead->length;
  m_blobAhead.reset();
  if (!whole && RemoteSession().NextAhead(this, zrmBlobRead)) RemoteSession().DropQueued();
  TzrPackWriter w;
  w.Int32(m_serverId).Int64(blob).Int32(int32_t(offset)).Int32(length);
  std::vector<uint8_t> reply;
  m_atBegin = false;
  const int32_t code = RemoteSession().Request(this, zrmBlobRead, w.Data(), Timeout(), &reply);
  if (code != 0 && code != zrecEndOfBlob) return code;
  TzrPackReader r(reply);
  const int32_t n = r.Int32();
  if (!r.Ok() || n < 0 || n > length || r.Remaining() != size_t(n))
    return RemoteSession().Broken();
  if (n) std::memcpy(buffer, reply.data() + 4, size_t(n));
  bytesRead = n;
  return code;
}

int32_t TzrRemoteCursor::BlobWrite(int64_t blob, int64_t offset, int32_t length,
                                   const void* buffer) {
  // The protocol carries 31-bit offsets, as far as the store holds BLOBs.
  if (offset < 0 || offset > INT32_MAX) return zrecInvalidBlobOffset;
  if (length < 0) return zrecInvalidParameter;
  TzrPackWriter w;
  w.Int32(m_serverId).Int64(blob).Int32(int32_t(offset)).Int32(length);
  w.Bytes(buffer, size_t(length));
  return Call(zrmBlobWrite, w);
}

int32_t TzrRemoteCursor::BlobTruncate(int64_t blob, int64_t length) {
  if (length < 0 || length > INT32_MAX) return zrecInvalidBlobOffset;
  TzrPackWriter w;
  w.Int32(m_serverId).Int64(blob).Int32(int32_t(length));
  return Call(zrmBlobTruncate, w);
}

int32_t TzrRemoteCursor::BlobGetLength(int64_t blob, int64_t& length) {
  length = 0;
  TzrPackWriter w;
  w.Int32(m_serverId).Int64(blob);
  int32_t n = 0;
  m_blobAhead.reset();
  const int32_t code = CallInt32(zrmBlobGetLength, w, n);
  if (code == 0) length = n;
  // A small BLOB came with its length (from a server that sends it ahead).
  if (code == 0 && n > 0 && n <= kzrLeastBatchBytes && RemoteSession().TakesAhead())
    m_blobAhead = BlobAhead{blob, n};
  return code;
}

int32_t TzrRemoteCursor::StreamGetList(TzrStringList& names) {
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmStreamGetList, w, &reply);
  names.clear();
  if (code != 0) return code;
  std::string line;
  for (uint8_t c : reply) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      names.push_back(line);
      line.clear();
    } else {
      line.push_back(char(c));
    }
  }
  if (!line.empty()) names.push_back(line);
  return 0;
}

int32_t TzrRemoteCursor::StreamWrite(const std::string& name, std::span<const uint8_t> stream) {
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteString(name);
  zrWriteInt64(w, int64_t(stream.size()));
  w.WriteRaw(stream.data(), stream.size());
  return CallTagged(zrmStreamWrite, data);
}

int32_t TzrRemoteCursor::StreamRead(const std::string& name, std::vector<uint8_t>& stream) {
  TzrPackWriter w;
  w.Int32(m_serverId).Name(name);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmStreamRead, w, &reply);
  if (code == 0) stream = std::move(reply);
  return code;
}

int32_t TzrRemoteCursor::StreamDelete(const std::string& name) {
  TzrPackWriter w;
  w.Int32(m_serverId).Name(name);
  return Call(zrmStreamDelete, w);
}

// --- Table locks, clones, counts ------------------------------------------------------------------

int32_t TzrRemoteCursor::TableIsLocked(TzrTableLockType lockType, int32_t& state) {
  state = 0;
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(uint8_t(lockType));
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmTableIsLocked, w, &reply);
  if (code == 0) state = reply[0];
  return code;
}

int32_t TzrRemoteCursor::TableLockAcquire(TzrTableLockType lockType) {
  DropHeld();
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(uint8_t(lockType));
  return Call(zrmTableLockAcquire, w);
}

int32_t TzrRemoteCursor::TableLockRelease(TzrTableLockType lockType, bool all) {
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(uint8_t(lockType)).Byte(all);
  return Call(zrmTableLockRelease, w);
}

int32_t TzrRemoteCursor::CursorClone(int32_t openMode, TzrAbstractCursor*& cursor) {
  cursor = nullptr;
  // The index named for the caller's switch goes with the clone only to a
  // server that switches ahead (the plain clone is 5 bytes).
  std::optional<std::string> next = std::move(m_nextCloneIndex);
  m_nextCloneIndex.reset();
  if (!RemoteSession().TakesAhead()) next.reset();
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(uint8_t(openMode));
  if (next) w.Name(*next);
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmCursorClone, w, &reply);
  if (code != 0) return code;
  TzrRemoteCursor* made = nullptr;
  try {
    made = zrCreateServerObject<TzrRemoteCursor>(
        static_cast<TzrRemoteDatabase&>(Database()), int32_t(zrLoad32(reply.data())),
        int32_t(zrLoad32(reply.data() + 4)), *m_dictionary, Timeout());
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  // The server's clone has copies of this cursor's filters and their
  // time-out (as an in-process clone has): the clone's client side takes
  // the same, the filters of the client copied, handles of the server's
  // copies in place of this cursor's (they send nothing of their own; all
  // of them are switched or removed with handle 0).
  made->m_filterTimeout = m_filterTimeout;
  made->m_range = m_range;
  if (m_filter) made->m_filter = FilterCopyFor(*m_filter, *made);
  // The server switched it to the index named, ahead of the caller.
  bool taken = false;
  if (const int32_t code = next ? made->TakeSwitchAhead(this, taken) : 0; code != 0) {
    FreeServerObject(made);
    return code;
  }
  cursor = made;
  return 0;
}

int32_t TzrRemoteCursor::GetRecordCount(int64_t& count) {
  count = 0;
  if (!LocalFilterActive()) {
    TzrPackWriter w;
    w.Int32(m_serverId);
    std::vector<uint8_t> reply;
    const int32_t code = Call(zrmGetRecordCount, w, &reply);
    if (code == 0) count = int32_t(zrLoad32(reply.data()));
    return code;
  }
  EnterTimeScope();
  const int32_t size = CurrentBookmarkSize();
  std::vector<uint8_t> bookmark(static_cast<size_t>(std::max(size, 0)));
  int32_t code = GetBookmark(bookmark.data(), size);
  if (code == 0) {
    int32_t walk = SetToBegin();
    int64_t n = 0;
    while (walk == 0) {
      walk = RecordGetNext(0, nullptr);
      if (walk == 0) ++n;
    }
    count = n;
    code = SetToBookmark(bookmark.data(), size);
    if (code == 0 && walk != zrecAtEndOfTable) code = walk;
  }
  LeaveTimeScope();
  return code;
}

int32_t TzrRemoteCursor::GetRecordCountAsync(TzrAbstractTaskInfo*& task) {
  return GetRecordCountAsyncEx(-1, task);
}

int32_t TzrRemoteCursor::GetRecordCountEx(int32_t mode, int64_t& count) {
  count = 0;
  // Mode 3 counts through the filters as mode 4 does: with a filter of the
  // client's active, on the client (the server cannot see it).
  if (mode == 4 || (mode == 3 && LocalFilterActive())) return GetRecordCount(count);
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(uint8_t(mode));
  int32_t n = 0;
  const int32_t code = CallInt32(zrmGetRecordCountEx, w, n);
  if (code == 0) count = n;
  return code;
}

// mode -1: the plain form (4 request bytes).
int32_t TzrRemoteCursor::GetRecordCountAsyncEx(int32_t mode, TzrAbstractTaskInfo*& task) {
  task = nullptr;
  if (LocalFilterActive()) return zrecCapabilityNotSupported;
  TzrPackWriter w;
  w.Int32(m_serverId);
  if (mode == 4) mode = -1;
  if (mode >= 0) w.Byte(uint8_t(mode));
  std::vector<uint8_t> reply;
  const int32_t code = Call(zrmGetRecordCountAsync, w, &reply);
  if (code != 0) return code;
  try {
    task = zrCreateServerObject<TzrRemoteTaskInfo>(RemoteSession(),
                                                   int32_t(zrLoad32(reply.data())));
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  return 0;
}

// --- Remote filter handle ----------------------------------------------------------------------

std::unique_ptr<TzrBaseFilterEngine> TzrRemoteCursor::FilterCopyFor(const TzrBaseFilterEngine& filter,
                                                                  TzrRemoteCursor& clone) {
  std::unique_ptr<TzrBaseFilterEngine> copy;
  if (const auto* remote = dynamic_cast<const TzrRemoteFilter*>(&filter)) {
    copy = remote->CopyFor(clone);
  } else if (const auto* hub = dynamic_cast<const TzrFilterHub*>(&filter)) {
    auto hubCopy = std::make_unique<TzrFilterHub>(nullptr, nullptr);
    for (int k = 0; k < hub->FilterCount(); ++k) hubCopy->AddFilter(FilterCopyFor(*hub->GetFilter(k), clone));
    copy = std::move(hubCopy);
  } else {
    copy = filter.Clone();
  }
  copy->SetDictionary(clone.m_dictionary.get());
  return copy;
}

std::unique_ptr<TzrBaseFilterEngine> TzrRemoteFilter::CopyFor(TzrRemoteCursor& cursor) const {
  auto copy = std::make_unique<TzrRemoteFilter>(cursor, m_serverId, false, m_stream);
  copy->m_active = m_active;
  return copy;
}

TzrRemoteFilter::TzrRemoteFilter(TzrRemoteCursor& cursor, int32_t serverId, bool attached,
                                 std::vector<uint8_t> stream)
    : m_cursor(&cursor), m_serverId(serverId), m_attached(attached), m_stream(std::move(stream)) {
  m_active = false;
}

TzrStatus TzrRemoteFilter::SaveToStream(std::vector<uint8_t>& out) const {
  if (m_stream.empty()) return TzrBaseFilterEngine::SaveToStream(out);
  out.insert(out.end(), m_stream.begin(), m_stream.end());
  return TzrStatus::Ok();
}

TzrRemoteFilter::~TzrRemoteFilter() {
  if (!m_attached) return;
  m_attached = false;
  try {
    (void)m_cursor->SendFilterMessage(zrmFilterRemove, m_serverId);
  } catch (...) {
  }
}

std::unique_ptr<TzrBaseFilterEngine> TzrRemoteFilter::Clone() const {
  auto copy = std::make_unique<TzrRemoteFilter>(*m_cursor, m_serverId, m_attached, m_stream);
  copy->m_active = m_active;
  copy->SetDictionary(m_dictionary);
  return copy;
}

TzrStatus TzrRemoteFilter::Activate(TzrBaseFilterEngine* filter) {
  ZR_RETURN_IF_ERROR(TzrBaseFilterEngine::Activate(filter));
  if (filter && m_attached) {
    const int32_t code = m_cursor->SendFilterMessage(zrmFilterActivate, m_serverId);
    if (code != 0) return TzrStatus::Error(code);
  }
  return TzrStatus::Ok();
}

TzrStatus TzrRemoteFilter::Deactivate(TzrBaseFilterEngine* filter) {
  ZR_RETURN_IF_ERROR(TzrBaseFilterEngine::Deactivate(filter));
  if (filter && m_attached) {
    const int32_t code = m_cursor->SendFilterMessage(zrmFilterDeactivate, m_serverId);
    if (code != 0) return TzrStatus::Error(code);
  }
  return TzrStatus::Ok();
}
