// Table and field proxies over server cursors.
#include "zrsqlTableProxy.h"

#include <algorithm>
#include <cstring>

#include "zrsqlNames.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

// These types keep an 8-byte blob number in the record instead of the data itself, so GetValue and
// SetValue take a separate path for them.
bool IsBlob(TzrFieldType t) { return t == zrtBlob || t == zrtBlobMemo || t == zrtBlobGraphic; }

}  // namespace

TzrFieldType TzrSqlTableFieldProxy::FieldType() const { return table_.Dictionary().Field(field_)->fieldType; }
int32_t TzrSqlTableFieldProxy::Decimals() const { return table_.Dictionary().Field(field_)->decimals; }
int32_t TzrSqlTableFieldProxy::Size() const { return table_.Dictionary().Field(field_)->units; }
std::string TzrSqlTableFieldProxy::TableName() const {
  return table_.Alias().empty() ? table_.Name() : table_.Alias();
}

// Opens a table by the class of its name. A null result means no table was opened; a temporary
// table that is known but won't open, and a disk failure on a base table, throw instead.
std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::Open(TzrSqlDatabaseProxy& proxy, const std::string& name,
                                                         int32_t mode, const std::string& alias) {
  const TzrSqlTableNameClass kind = TzrSqlDatabaseProxy::ClassOfName(name);
  if (kind == TzrSqlTableNameClass::Temporary) {
    const std::string serverName = proxy.TemporaryTable(name);
    if (serverName.empty()) return nullptr;
    TzrAbstractCursor* cursor = nullptr;
    if (proxy.Database().CursorOpenInternal(cursor, serverName, kzrOpenReadWrite, kzrShareShared, false,
                                            GetTimeRemaining(), nullptr) != 0)
      throw EzrSqlError("Can't open temporary table \"" + name + "\"");
    // The mode argument plays no part here: a temporary table is opened read-write and shared
    // whatever the caller asked for.
    auto t = Adopt(proxy, static_cast<TzrServerCursor*>(cursor), name, alias);
    t->temporary_ = true;
    return t;
  }
  if (kind != TzrSqlTableNameClass::Base) return nullptr;
  // The cursor open answers "no such table" itself, and finds a table the
  // engine holds open without reading the folder.
  const int32_t openMode = mode == 0 ? kzrOpenReadOnly : kzrOpenReadWrite;
  // Mode 0 gives read-only and shared, mode 2 read-write and exclusive, any other value read-write
  // and shared.
  const int32_t shareMode = mode == 2 ? kzrShareExclusive : kzrShareShared;
  TzrAbstractCursor* cursor = nullptr;
  if (const int32_t code =
          proxy.Database().CursorOpenInternal(cursor, name, openMode, shareMode, false, GetTimeRemaining(), nullptr)) {
    // A failure of the disk is told as such, with its code, so that the
    // client is not left with the general one.
    if (code == zrecReadFailure || code == zrecWriteFailure)
      throw EzrSqlException(code, "Error in statement: Unable to open table: \"" + name + "\": " + GetErrorText(code));
    // Every other failure code ends here too, not just a missing table, so the caller learns that
    // the open failed but not why.
    return nullptr;
  }
  return std::unique_ptr<TzrSqlTableProxy>(
      new TzrSqlTableProxy(proxy, static_cast<TzrServerCursor*>(cursor), name, alias));
}

TzrSqlTableProxy::TzrSqlTableProxy(TzrSqlDatabaseProxy& proxy, TzrServerCursor* cursor, std::string name,
                                   std::string alias)
    : proxy_(proxy), cursor_(cursor), dict_(cursor->GetDictionary()), name_(std::move(name)), alias_(std::move(alias)) {
  // row_ points either at record_ or at a row read in place, and Own tells the two apart by
  // comparing addresses. Resizing record_ later could leave row_ dangling.
  record_.assign(static_cast<size_t>(dict_->GetRecordLength()), 0);
  row_ = record_.data();
  for (int32_t i = 0; i < dict_->FieldCount(); ++i) fields_.push_back(std::make_unique<TzrSqlTableFieldProxy>(*this, i));
}

// The proxy takes the cursor over: its destructor frees it, so the caller must not.
std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::Adopt(TzrSqlDatabaseProxy& proxy, TzrServerCursor* cursor,
                                                          const std::string& name, const std::string& alias) {
  return std::unique_ptr<TzrSqlTableProxy>(new TzrSqlTableProxy(proxy, cursor, name, alias));
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::Wrap(TzrSqlDatabaseProxy& proxy, TzrServerCursor* cursor) {
  // The proxy works on the table itself: rows a query's result holds in
  // memory go into it first.
  if (const int32_t code = cursor->StoreHeldRows()) throw EzrSqlTableProxyException(code);
  std::unique_ptr<TzrSqlTableProxy> t(new TzrSqlTableProxy(proxy, cursor, std::string(), std::string()));
  // The cursor stays the caller's, so the destructor leaves it alone; it must outlive this proxy.
  t->ownsCursor_ = false;
  return t;
}

TzrSqlTableProxy::~TzrSqlTableProxy() {
  if (ownsCursor_) FreeServerObject(cursor_);
}

int32_t TzrSqlTableProxy::FieldCount() const { return dict_->FieldCount(); }

// Returns the first field whose name matches regardless of case, or -1 when there is none.
int32_t TzrSqlTableProxy::FieldByName(const std::string& name) const {
  for (int32_t i = 0; i < dict_->FieldCount(); ++i)
    if (SameTextIgnoringCase(dict_->Field(i)->name, name)) return i;
  return -1;
}

// An alias hides the table's name: with alias "a" on table "orders", the qualifier "A" matches and
// "orders" does not.
bool TzrSqlTableProxy::Answers(const std::string& qualifier) const {
  return SameTextIgnoringCase(alias_.empty() ? name_ : alias_, qualifier);
}

// Running off either end of the table is an ordinary outcome and gives false, which is what ends a
// First/Next loop. Any other code reaching this point is thrown.
bool TzrSqlTableProxy::CheckFailed(int32_t code) {
  if (code == zrecAtEndOfTable || code == zrecAtBeginningOfTable) return false;
  throw EzrSqlTableProxyException(code);
}

// Rewinding only places the cursor ahead of the first row; Next does the reading, so an empty
// table gives false here.
bool TzrSqlTableProxy::First() {
  cursor_->SetToBeginInternal();
  return Next();
}

// A row read in place is only read: every change goes through Own, which
// copies it into record_ first.
bool TzrSqlTableProxy::Next() {
  // The cursor gets both the buffer and row_, and may point row_ at a row it holds instead of
  // filling record_. Starting from record_ drops the previous row's pointer.
  row_ = record_.data();
  return Check(cursor_->RecordGetNextInPlace(record_.data(), row_));
}

// Must run before any write to the record. It copies a row read in place into record_ and moves
// row_ there, so later reads see the changes; a repeated call copies nothing.
uint8_t* TzrSqlTableProxy::Own() {
  if (row_ != record_.data()) {
    std::memcpy(record_.data(), row_, record_.size());
    row_ = record_.data();
  }
  return record_.data();
}

// The size depends on the index the cursor is on, so it is asked for each time rather than kept.
int32_t TzrSqlTableProxy::BookmarkSize() {
  int32_t index = 0;
  Check(cursor_->GetIndexID(index));
  return dict_->GetBookmarkSize(index);
}

std::vector<uint8_t> TzrSqlTableProxy::Bookmark() {
  std::vector<uint8_t> b(static_cast<size_t>(BookmarkSize()));
  Check(cursor_->GetBookmark(b.data(), static_cast<int32_t>(b.size())));
  return b;
}

void TzrSqlTableProxy::GotoBookmark(const std::vector<uint8_t>& bookmark) {
  GotoBookmark(bookmark.data(), static_cast<int32_t>(bookmark.size()));
}

void TzrSqlTableProxy::GotoBookmark(const uint8_t* bookmark, int32_t size) {
  row_ = record_.data();
  // Check gives false at either end of the table, and here that means the bookmarked row can't be
  // reached, so it is reported as a deleted record.
  if (!Check(cursor_->SetToBookmark(bookmark, size)) || !Check(cursor_->RecordGetInternal(0, record_.data())))
    throw EzrSqlTableProxyException(zrecRecordDeleted);
}

// Skips Own, since the whole buffer is initialized anew and copying the old row first would be
// wasted.
void TzrSqlTableProxy::InitRecord() {
  row_ = record_.data();
  dict_->InitRecord(record_.data());
}

bool TzrSqlTableProxy::IsNull(int32_t field) const { return dict_->IsFieldNull(field, row_); }

TzrSqlVariant TzrSqlTableProxy::GetValue(int32_t field) {
  if (IsNull(field)) return TzrSqlVariant::Null();
  const TzrFieldDescriptor& f = *dict_->Field(field);
  const uint8_t* data = row_ + f.offset;
  if (!IsBlob(f.fieldType)) return zrSqlFieldBufferToVariant(data, f.fieldType, f.length);
  int64_t blob = 0;
  std::memcpy(&blob, data, 8);
  int64_t length = 0;
  Check(cursor_->BlobGetLength(blob, length));
  // BlobRead takes a 32-bit length, so a larger blob is refused before any memory is set aside for
  // it.
  if (length > INT32_MAX) throw EzrSqlError("Error in statement: BLOB too large to read");
  std::string bytes(static_cast<size_t>(length), '\0');
  int32_t read = 0;
  if (length > 0) Check(cursor_->BlobRead(blob, 0, static_cast<int32_t>(length), bytes.data(), read));
  if (read != length) throw EzrSqlTableProxyException(zrecNoErrorCode, "BLOB read short");
  return f.fieldType == zrtBlobMemo ? TzrSqlVariant::String(bytes) : TzrSqlVariant::Bytes(bytes);
}

// False means either a null or a type that has no integer reading; value counts only when the
// result is true.
bool TzrSqlTableProxy::IntegerValue(int32_t field, int64_t& value) const {
  const TzrFieldDescriptor& f = *dict_->Field(field);
  return zrSqlFieldBufferInteger(row_ + f.offset, f.fieldType, value) && !dict_->FieldNullBit(field, row_);
}

// False means the type can't be read as text, while a null is reported through the flag. The view
// owns no characters, so use it before the row is moved or changed.
bool TzrSqlTableProxy::TextValue(int32_t field, std::string_view& text, bool& null) const {
  const TzrFieldDescriptor& f = *dict_->Field(field);
  if (!zrSqlFieldBufferText(row_ + f.offset, f.fieldType, f.length, text)) return false;
  null = dict_->FieldNullBit(field, row_);
  return true;
}

void TzrSqlTableProxy::SetValue(int32_t field, const TzrSqlVariant& value, TzrSqlTextFit fit) {
  Own();
  if (value.IsNull()) {
    dict_->SetFieldNull(field, record_.data(), true);
    return;
  }
  const TzrFieldDescriptor& f = *dict_->Field(field);
  // Most fields fit the buffer on the stack; longer ones take the heap.
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* buf = small;
  // A field of 256 bytes still fits the stack buffer; one of 257 goes to the heap.
  if (f.length > static_cast<int32_t>(sizeof small)) {
    large.resize(static_cast<size_t>(f.length));
    buf = large.data();
  }
  std::memset(buf, 0, static_cast<size_t>(f.length));
  if (IsBlob(f.fieldType)) {
    const std::string bytes = value.Kind == TzrSqlKind::Bytes ? value.Str : value.AsString();
    // An empty value still gets a blob of its own, with nothing written to it, which keeps it
    // distinct from null.
    int64_t blob = 0;
    Check(cursor_->BlobCreate(blob));
    if (!bytes.empty())
      Check(cursor_->BlobWrite(blob, 0, static_cast<int32_t>(bytes.size()), bytes.data()));
    std::memcpy(buf, &blob, 8);
  } else {
    ValueImage(field, value, buf, fit);
  }
  SetValueImage(field, buf);
}

bool TzrSqlTableProxy::IsBlobField(int32_t field) const { return IsBlob(dict_->Field(field)->fieldType); }

// Leaves the record untouched, so an image can be prepared apart from it and stored later with
// SetValueImage. The caller's buffer must hold the field's full length.
void TzrSqlTableProxy::ValueImage(int32_t field, const TzrSqlVariant& value, uint8_t* image, TzrSqlTextFit fit) const {
  const TzrFieldDescriptor& f = *dict_->Field(field);
  std::memset(image, 0, static_cast<size_t>(f.length));
  zrSqlVariantToFieldBuffer(value, f.fieldType, f.length, image, fit);
}

// A null pointer stores a null. Otherwise the null mark is cleared as well, since the field may
// have been null before.
void TzrSqlTableProxy::SetValueImage(int32_t field, const uint8_t* image) {
  Own();
  if (!image) {
    dict_->SetFieldNull(field, record_.data(), true);
    return;
  }
  dict_->SetRecordField(field, record_.data(), image);
  dict_->SetFieldNull(field, record_.data(), false);
}

void TzrSqlTableProxy::SetDefault(int32_t field) {
  Own();
  // Nulling the field first ensures that its old value doesn't survive if no default is applied.
  dict_->SetFieldNull(field, record_.data(), true);
  dict_->ApplyFieldDefault(record_.data(), field);
}

void TzrSqlTableProxy::ApplyDefaults() { dict_->ApplyDefaults(Own()); }

// Hands the engine's code back instead of throwing. LastIdentity changes only after a successful
// insert into a table with an auto-increment field.
int32_t TzrSqlTableProxy::Insert() {
  const int32_t code = cursor_->RecordInsertInternal(0, false, Own());
  if (code == 0) {
    int auto_ = 0;
    if (dict_->HasAutoIncField(auto_)) proxy_.LastIdentity = cursor_->GetAutoIncValue();
  }
  return code;
}

int32_t TzrSqlTableProxy::Modify() { return cursor_->RecordModifyInternal(Own(), true); }

int32_t TzrSqlTableProxy::Delete() { return cursor_->RecordDeleteInternal(); }
