// The SQL engine component, its statements and their streams.
#include "zrsqlEngine.h"

#include <cstring>

#include "zrllBufferManager.h"
#include "zrllByteOrder.h"
#include "zrllCollation.h"
#include "zrsdConvert.h"
#include "zrsqlCursorHandles.h"
#include "zrsqlDataDef.h"
#include "zrsqlDataManipExec.h"
#include "zrsqlLiveResult.h"
#include "zrsqlSelectExec.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

void Put32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  zrStore32(b, static_cast<uint32_t>(v));
  out.insert(out.end(), b, b + 4);
}

// The length counts bytes and no terminator follows, so "abc" takes 4 + 3 = 7 bytes and an empty
// text is just a zero length.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  Put32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// The text for the error stream. An engine exception made from a message
// alone carries only that message; one with a code its decorated text.
std::string MessageOf(std::exception_ptr e) {
  // Rethrowing is how the type behind an exception_ptr is recovered. The handlers must run from
  // specific to general, or the std::exception one would take engine exceptions derived from it
  // and lose the choice of text.
  try {
    std::rethrow_exception(e);
  } catch (const EzrBaseException& x) {
    return x.HasErrorCode() ? x.Message() : x.ErrorText();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return std::string();
  }
}

}  // namespace

// --- Engine ------------------------------------------------------------------------------------

TzrSqlEngine::TzrSqlEngine() = default;

namespace {
const TzrComponentClass kSqlEngineClass{"TzrSqlEngine", []() -> std::unique_ptr<TzrStateComponent> {
                                          return std::make_unique<TzrSqlEngine>();
                                        }};
}  // namespace

void zrSqlEngineStartup() { RegisterComponentClass(kSqlEngineClass); }
void zrSqlEngineShutdown() { UnregisterComponentClass(kSqlEngineClass); }

// The list is emptied while the engine's lock and links still exist, because each statement's
// destructor calls back into Unlink.
TzrSqlEngine::~TzrSqlEngine() { CloseStatements(); }

int32_t TzrSqlEngine::CreateStatement(TzrServerDatabase& database, TzrAbstractStatement*& statement,
                                      uint32_t timeout) {
  // The new statement enters the list through its own constructor, so nothing is linked here.
  statement = zrCreateServerObject<TzrSqlStatement>(*this, database, timeout);
  return 0;
}

int32_t TzrSqlEngine::StatementCount() const {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  int32_t n = 0;
  for (TzrSqlStatement* s = first_; s; s = s->next_) ++n;
  return n;
}

void TzrSqlEngine::Stop() { CloseStatements(); }

void TzrSqlEngine::CloseStatements() {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  // The head is taken afresh each round, since freeing a statement destroys its next_ link. The
  // destructor's Unlink locks listLock_ again on this thread, which is why the mutex is recursive.
  while (first_) {
    TzrSqlStatement* s = first_;
    FreeServerObject(s);  // unlinks itself
    // Only the pointer value is compared, as the object may be gone. Without this step a statement
    // that stayed in the list would remain the head and the loop would not end.
    if (first_ == s) Unlink(s);  // a statement already being freed elsewhere
  }
}

// New statements go in at the head. Into an empty list, first_ and last_ both become s, so the two
// are null together or set together.
void TzrSqlEngine::Link(TzrSqlStatement* s) {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  s->next_ = first_;
  s->prior_ = nullptr;
  if (first_) first_->prior_ = s;
  else last_ = s;
  first_ = s;
}

// Unlinking twice is harmless: the first call nulls both links and moves first_ and last_ off s,
// so a second one finds nothing to change. CloseStatements followed by the destructor relies on
// this.
void TzrSqlEngine::Unlink(TzrSqlStatement* s) {
  std::lock_guard<std::recursive_mutex> guard(listLock_);
  if (s->prior_) s->prior_->next_ = s->next_;
  else if (first_ == s) first_ = s->next_;
  if (s->next_) s->next_->prior_ = s->prior_;
  else if (last_ == s) last_ = s->prior_;
  s->next_ = s->prior_ = nullptr;
}

// --- Executor: runs the block's statements on the server ----------------------------------

class TzrSqlStatement::Executor final : public TzrSqlExecutor {
 public:
  // The owner is kept rather than its proxy, because the statement's constructor builds the
  // executor before Prepare has made a proxy.
  explicit Executor(TzrSqlStatement& owner) : owner_(owner) {}

  void BindStatement(TzrSqlRootNode& statement, bool) override {
    // Tables are opened when the statement runs (an earlier statement of the
    // block may make them).
    if (zrSqlIsQueryStatement(statement) || zrSqlIsDataStatement(statement) ||
        zrSqlIsDefinitionStatement(statement))
      return;
    throw EzrSqlException(zrecCapabilityNotSupported,
                          std::string("Error in statement: ") + statement.ClassName() + " is not available");
  }
  // On entry live is the request, and after a query that gave a result it tells which kind was
  // made. cursor is an owning raw pointer that the caller must free, also when a later statement
  // fails.
  int32_t ExecuteStatement(TzrSqlRootNode& statement, bool& live, TzrSqlCursor*& cursor, int32_t& recordsRead,
                           int32_t& rowsAffected) override {
    recordsRead = rowsAffected = 0;
    if (zrSqlIsQueryStatement(statement)) {
      // A live result where the client asked for one and the query allows
      // it; otherwise a copy.
      std::unique_ptr<TzrSqlCursor> result = live ? zrSqlLiveResult(statement, *owner_.proxy_) : nullptr;
      // This is read before the fallback below fills result; afterwards a copy would look live
      // too.
      const bool isLive = result != nullptr;
      int32_t code = 0;
      if (!result) {
        code = zrSqlExecuteQuery(statement, *owner_.proxy_, result, recordsRead, &rowsAffected);
        if (code == 0) zrSqlNumberSystemRows(statement, result.get(), *owner_.proxy_);
      }
      // A failed query, or one without a result, leaves the earlier cursor and the live flag as
      // they were.
      if (code == 0 && result) {
        delete cursor;  // a later query's result replaces an earlier one's
        cursor = result.release();
        live = isLive;
      }
      return code;
    }
    if (zrSqlIsDataStatement(statement))
      return zrSqlExecuteData(statement, *owner_.proxy_, recordsRead, rowsAffected);
    // Whatever is neither query nor data statement is taken for a definition, which relies on
    // BindStatement having refused all other kinds. Both counters stay 0.
    return zrSqlExecuteDefinition(statement, *owner_.proxy_);
  }
  void ResetStatement(TzrSqlRootNode& statement) override { statement.Reset(); }
  // The leading :: selects the global function; without it this method would call itself.
  void SetTimeoutDeadline(int32_t ms, bool forced) override {
    ::SetTimeoutDeadline(static_cast<uint32_t>(ms), forced);
  }

 private:
  TzrSqlStatement& owner_;
};

// --- Statement ---------------------------------------------------------------------------------

TzrSqlStatement::TzrSqlStatement(TzrSqlEngine& engine, TzrServerDatabase& database, uint32_t timeout)
    : TzrServerStatement(database, timeout),
      engine_(&engine),
      parser_(std::make_unique<TzrsqlParser>()),
      executor_(std::make_unique<Executor>(*this)) {
  // Linking comes last: if building a member throws, the destructor does not run, and a statement
  // linked earlier would leave a dangling pointer in the list.
  engine.Link(this);
}

TzrSqlStatement::~TzrSqlStatement() {
  engine_->Unlink(this);
  // Left to the implicit order, members would go in reverse of their declaration and the proxy
  // would be destroyed before the parser and its block.
  parser_.reset();  // the block first: its nodes may hold tables of the proxy
  proxy_.reset();
}

// Runs body with the session locked and returns its code unchanged. Only a std::exception raised
// by body is converted and reported through onError, which still runs under the lock; a failure to
// get the lock happens outside the try and reaches the caller.
template <class Body, class OnError>
int32_t TzrSqlStatement::Guarded(bool scope, Body&& body, OnError&& onError) {
  ::SetTimeoutDeadline(Timeout(), false);
  TzrSimpleLockGuard session(SessionLock());  // 8455 leaves as an exception
  // Declared after the lock, so the scope ends before the session is released. SetParams goes
  // without one.
  std::optional<TzrTimeoutScope> timeoutScope;
  if (scope) timeoutScope.emplace();
  try {
    return body();
  } catch (const std::exception&) {
    const std::exception_ptr e = std::current_exception();
    const int32_t code = ConvertException(e);
    // Results refused at the temporary storage's bound reach here as the
    // code alone (from deep in a table's writes): the text says the bounds.
    auto* server = dynamic_cast<TzrServerEngine*>(GetServerEngine());
    if (code == zrecTempStorageFull && server && server->BufferManager())
      onError(zrDecorateMessage({}, true, code, server->BufferManager()->TempStorageFullText()));
    else
      onError(MessageOf(e));
    return code;
  }
}

int32_t TzrSqlStatement::Prepare(const std::string& query, std::vector<uint8_t>& messages) {
  return Guarded(
      true,
      [&]() -> int32_t {
        // The previous block is dropped before parsing, so its nodes do not hold on to tables
        // while the new text is read.
        parser_->TakeBlock().reset();
        parser_->ParseText(query);
        if (!parser_->Successful()) throw EzrSqlError("SQL syntax error");
        if (TzrSqlBlock* block = parser_->Block()) {
          // The proxy outlives a single Prepare: later calls bind their new block to the same one.
          if (!proxy_) proxy_ = std::make_unique<TzrSqlDatabaseProxy>(
                           static_cast<TzrServerDatabase&>(Database()), engine_->LocaleId());
          block->Bind(proxy_.get(), *executor_);
        }
        return 0;
      },
      [&](const std::string& message) {
        // The parser's listing is preferred over the exception's message, which for a syntax error
        // is only a general phrase. An empty listing leaves the message, as when binding fails
        // after a clean parse.
        if (!parser_->ListStream().empty()) PutText(messages, parser_->ListStream());
        else PutText(messages, message);
      });
}

int32_t TzrSqlStatement::SetParams(const TzrSqlParamList& params, std::vector<uint8_t>&) {
  return Guarded(
      false,
      [&]() -> int32_t {
        TzrSqlBlock* block = parser_->Block();
        if (!block) {
          // Setting no parameters on an unprepared statement succeeds; only actual values need a
          // block.
          if (params.empty()) return 0;
          throw EzrSqlError("Error: The statement has not been prepared");
        }
        // The block counts parameters from 0 and messages from 1, so a bad params[0] is reported
        // as parameter 1. Values are passed one by one, so a failure leaves the earlier ones
        // already handed over.
        for (size_t i = 0; i < params.size(); ++i)
          block->SetParam(static_cast<int32_t>(i), zrSqlParamToValue(params[i], static_cast<int32_t>(i) + 1));
        return 0;
      },
      [](const std::string&) {});
}

int32_t TzrSqlStatement::Execute(TzrAbstractCursor** cursor, int32_t openMode, std::vector<uint8_t>& result) {
  // Cleared before the guard, so the caller sees null on any failure, including a refused session
  // lock.
  if (cursor) *cursor = nullptr;
  return Guarded(
      true,
      [&]() -> int32_t {
        TzrSqlBlock* block = parser_->Block();
        if (!block || !proxy_) throw EzrSqlError("Error: The statement has not been prepared");
        bool live = openMode == 2;
        TzrSqlCursor* raw = nullptr;
        int32_t rowsAffected = 0, recordsRead = 0;
        int32_t code = 0;
        try {
          code = block->Execute(*executor_, live, raw, rowsAffected, recordsRead);
        } catch (...) {
          // An earlier query of the block may already have handed over its cursor when a later
          // statement raises, and nothing else owns it yet.
          delete raw;
          throw;
        }
        std::unique_ptr<TzrSqlCursor> resultCursor(raw);
        if (code != 0) return code;
        if (resultCursor) {
          Put32(result, static_cast<int32_t>(zrSqlCursorHandle(static_cast<TzrServerCursor&>(*resultCursor->Get()))));
          resultCursor->Get()->GetDictionary()->SaveToStream(result);
          result.push_back(live ? 1 : 0);
        } else {
          // An update of 3 rows that read 5 records and logged nothing yields the int32 values 0,
          // 3, 5, 0, which is 16 bytes.
          Put32(result, 0);  // no result cursor
          Put32(result, rowsAffected);
        }
        Put32(result, recordsRead);
        const std::vector<std::string>& lines = block->LogLines();
        Put32(result, static_cast<int32_t>(lines.size()));
        for (const std::string& line : lines) PutText(result, line);
        // Cleared once written, so the next Execute does not report the same lines again.
        if (!lines.empty()) block->ClearLog();
        // Ownership passes to the caller last; if writing the stream raises, resultCursor still
        // frees the cursor.
        if (resultCursor && cursor) *cursor = resultCursor->Release();
        return 0;
      },
      [&](const std::string& message) { PutText(result, message); });
}

// --- Parameter records -------------------------------------------------------------------------

TzrSqlValue zrSqlParamToValue(const TzrSqlParamDesc& param, int32_t position) {
  const std::vector<uint8_t>& d = param.Data;
  auto need = [&](size_t n) {
    if (d.size() < n)
      throw EzrSqlError("Parameter " + std::to_string(position) + " holds too few bytes for its type");
  };
  // The argument only supplies the type; its value is overwritten. memcpy copes with unaligned
  // data, and bytes beyond the type's size are ignored.
  auto load = [&](auto v) {
    need(sizeof v);
    std::memcpy(&v, d.data(), sizeof v);
    return v;
  };
  constexpr double kDayOf30Dec1899 = 693594.0;
  constexpr double kMsPerDay = 86400000.0;
  switch (param.DataType) {
    case zrtBoolean: return load(uint8_t{}) != 0;
    case zrtChar: return std::string(1, static_cast<char>(load(uint8_t{})));
    case zrtWideChar: return zr::WideToCp1252(std::u16string(1, load(char16_t{})));
    case zrtByte: return static_cast<int64_t>(load(uint8_t{}));
    case zrtWord16: return static_cast<int64_t>(load(uint16_t{}));
    // A double holds any 32-bit unsigned value exactly.
    case zrtWord32: case zrtAutoInc: case zrtRecRev: return static_cast<double>(load(uint32_t{}));
    case zrtInt8: return static_cast<int64_t>(load(int8_t{}));
    case zrtInt16: return static_cast<int64_t>(load(int16_t{}));
    case zrtInt32: return static_cast<int64_t>(load(int32_t{}));
    case zrtInt64: return load(int64_t{});
    case zrtSingle: return static_cast<double>(load(float{}));
    case zrtDouble: return load(double{});
    case zrtExtended: need(10); return static_cast<double>(zr::ReadExtended(d.data()));
    // The stored integer counts ten-thousandths: 12345 becomes 1.2345.
    case zrtCurrency: return static_cast<double>(load(int64_t{})) / 10000.0;
    // Day numbers are shifted so that 693594 becomes 0.0 and 693596 becomes 2.0.
    case zrtDate: return load(int32_t{}) - kDayOf30Dec1899;
    // Milliseconds become a fraction of a day: 43200000 gives 0.5.
    case zrtTime: return load(int32_t{}) / kMsPerDay;
    case zrtDateTime: return zrSqlStampToDateTime(load(double{}));
    case zrtBlob: case zrtBlobMemo: case zrtBlobGraphic:
      // An empty blob becomes an empty string value, not an empty byte vector.
      if (d.empty()) return std::string();
      return d;
    case zrtShortString: {
      need(1);
      // The length byte is capped by the bytes present: a length of 10 followed by 4 characters
      // gives 4. The check above keeps size() - 1 from wrapping on empty data.
      const size_t n = std::min<size_t>(d[0], d.size() - 1);
      return std::string(reinterpret_cast<const char*>(d.data() + 1), n);
    }
    case zrtNullString: {
      // The text ends at the first zero byte or at the end of the data, so a missing terminator is
      // accepted.
      size_t n = 0;
      while (n < d.size() && d[n] != 0) ++n;
      return std::string(reinterpret_cast<const char*>(d.data()), n);
    }
    case zrtWideString: {
      std::u16string w;
      // Bytes pair up low byte first, so 41 00 42 00 in hex reads as "AB". An odd last byte is
      // ignored, and writing the test as i + 1 avoids wrap-around on empty data.
      for (size_t i = 0; i + 1 < d.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
        if (c == 0) break;
        w.push_back(c);
      }
      return zr::WideToCp1252(w);
    }
    default: throw EzrSqlError("Unsupported field type");
  }
}
