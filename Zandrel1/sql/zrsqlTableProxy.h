// zrsqlTableProxy: one open table as the SQL engine sees it: a server cursor,
// its record buffer, values of the current row by field, inserts, changes
// and deletes, and one TzrSqlFieldProxy per column for name resolution.
//
// Not thread safe: used by one statement under its session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zrsqlFieldDefs.h"
#include "zrsqlProxies.h"

class TzrServerCursor;
class TzrSqlTableProxy;

// A column of an open table.
class TzrSqlTableFieldProxy final : public TzrSqlFieldProxy {
 public:
  TzrSqlTableFieldProxy(TzrSqlTableProxy& table, int32_t field) : table_(table), field_(field) {}
  TzrFieldType FieldType() const override;
  int32_t Decimals() const override;
  int32_t Size() const override;
  std::string TableName() const override;
  int32_t FieldNumber() const { return field_; }
  TzrSqlTableProxy& Table() const { return table_; }

 private:
  TzrSqlTableProxy& table_;
  const int32_t field_;
};

class TzrSqlTableProxy {
 public:
  // Opens a base table: mode 0 read-only shared, 1 read-write shared, 2
  // read-write exclusive. None when it does not exist or cannot be opened.
  static std::unique_ptr<TzrSqlTableProxy> Open(TzrSqlDatabaseProxy& proxy, const std::string& name, int32_t mode,
                                                const std::string& alias = std::string());
  // A proxy that owns cursor and answers to name (system tables).
  static std::unique_ptr<TzrSqlTableProxy> Adopt(TzrSqlDatabaseProxy& proxy, TzrServerCursor* cursor,
                                                 const std::string& name, const std::string& alias);
  // A proxy over a cursor the caller keeps owning (result tables).
  static std::unique_ptr<TzrSqlTableProxy> Wrap(TzrSqlDatabaseProxy& proxy, TzrServerCursor* cursor);
  ~TzrSqlTableProxy();
  TzrSqlTableProxy(const TzrSqlTableProxy&) = delete;
  TzrSqlTableProxy& operator=(const TzrSqlTableProxy&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Alias() const { return alias_; }
  const TzrDataDictionary& Dictionary() const { return *dict_; }
  TzrServerCursor& Cursor() const { return *cursor_; }
  int32_t FieldCount() const;
  // The field number by name (case ignored); -1 when none.
  int32_t FieldByName(const std::string& name) const;
  TzrSqlTableFieldProxy* FieldProxy(int32_t field) { return fields_.at(static_cast<size_t>(field)).get(); }
  // Whether a qualifier names this table (its alias, else its name; case ignored).
  bool Answers(const std::string& qualifier) const;

  // Walks the rows: true with the row in the buffer; false at the end.
  bool First();
  bool Next();
  // The current row's bookmark, and back to it (the row is read again).
  std::vector<uint8_t> Bookmark();
  void GotoBookmark(const std::vector<uint8_t>& bookmark);
  void GotoBookmark(const uint8_t* bookmark, int32_t size);
  // The bytes of each bookmark Bookmark gives (the same for every row).
  int32_t BookmarkSize();

  // The current row's bytes to change (a row read in place is copied into
  // the proxy's buffer first).
  uint8_t* Record() { return Own(); }
  // The current row's bytes to read: where the last Next left them (in the
  // cursor's kept data block, valid until the cursor moves) or the buffer.
  const uint8_t* RecordImage() const { return row_; }
  // Where RecordImage is kept: it reads the current row through it while
  // the proxy lives.
  const uint8_t* const* RecordImageSlot() const { return &row_; }
  // Every field NULL.
  void InitRecord();
  bool IsNull(int32_t field) const;
  TzrSqlVariant GetValue(int32_t field);
  // The field's value when it is of an integer type and not NULL (the
  // integer GetValue would give), else false.
  bool IntegerValue(int32_t field, int64_t& value) const;
  // Whether the field is a short or null-terminated string; then null, or
  // text: the bytes GetValue would give, where they lie in the record.
  bool TextValue(int32_t field, std::string_view& text, bool& null) const;
  // NULL clears the field; a BLOB field gets a new BLOB with the bytes. A
  // text that does not fit its field is refused unless fit says Cut (the
  // bounds of a key range).
  void SetValue(int32_t field, const TzrSqlVariant& value, TzrSqlTextFit fit = TzrSqlTextFit::Refuse);
  // Whether the field holds BLOBs (SetValue makes one of this table's).
  bool IsBlobField(int32_t field) const;
  // SetValue in two steps, for a field that holds no BLOBs: the bytes it
  // stores for a value that is not NULL (the field's length of them, raising
  // as SetValue does), and storing such bytes (null: NULL) as it does.
  void ValueImage(int32_t field, const TzrSqlVariant& value, uint8_t* image,
                  TzrSqlTextFit fit = TzrSqlTextFit::Refuse) const;
  void SetValueImage(int32_t field, const uint8_t* image);
  // The field's declared default (NULL when it has none).
  void SetDefault(int32_t field);
  void ApplyDefaults();

  // The record operations; each answers the engine code.
  int32_t Insert();
  int32_t Modify();
  int32_t Delete();
  TzrSqlDatabaseProxy& DatabaseProxy() const { return proxy_; }
  // A "#" table of the statement or a result table (both in memory).
  bool IsTemporary() const { return temporary_; }

  // --- Copies (zrsqlTableCopy.cpp) ------------------------------------------
  // The column definitions of this table: name, description, type, units,
  // decimals (nothing required, no defaults).
  TzrSqlFieldDefList GetFieldDefs() const;
  // Each of the next four answers a new result table (a memory table that
  // goes with its proxy) with this table's columns; they move this proxy's
  // position. An insert or conversion the result refuses raises.
  // The first count rows in this table's order (none for count <= 0).
  std::unique_ptr<TzrSqlTableProxy> CopyTop(bool copyBlobData, int64_t count);
  // The rows without duplicates, compared on every column whatever their
  // number; text ignoring case unless caseSensitive. A BLOB or byte-array
  // column raises "BLOB or ByteArray fields not allowed with DISTINCT key
  // word: %s." unless allowBlobs.
  std::unique_ptr<TzrSqlTableProxy> Distinct(bool caseSensitive, bool allowBlobs, bool copyBlobData);
  // The rows for which predicate (reading this proxy's current row) holds.
  std::unique_ptr<TzrSqlTableProxy> CopyWhere(bool copyBlobData, const std::function<bool()>& predicate);
  // Every row, ordered on all sortable columns (whatever their number), so
  // that two tables with the same rows read back in the same order.
  std::unique_ptr<TzrSqlTableProxy> CopyToIndexedTable();
  // Whether two rows are equal in every column (the rules of Distinct; BLOB
  // and byte-array columns raise).
  bool HasDuplicateRows(bool caseSensitive);
  // A new table named tableName with this table's definition (indexes
  // included) and, with copyRows, every row. A "#" name replaces the
  // statement's "#" table of that name; any other name that exists is
  // refused (13060) and kept. A copy that fails removes the new table and
  // raises.
  void SaveAs(const std::string& tableName, bool copyRows);

 private:
  TzrSqlTableProxy(TzrSqlDatabaseProxy& proxy, TzrServerCursor* cursor, std::string name, std::string alias);
  // true for 0, false at an end, raises otherwise (inline: per row).
  bool Check(int32_t code) { return code == 0 || CheckFailed(code); }
  bool CheckFailed(int32_t code);
  // A new result table with this table's columns.
  std::unique_ptr<TzrSqlTableProxy> NewResult() const;
  // Walks this table and copies the rows choose accepts (choose may set
  // stop to end the walk after the current row).
  std::unique_ptr<TzrSqlTableProxy> CopyChosen(bool copyBlobData, const std::function<bool(bool&)>& choose);
  // Copies stored records of this table, in the order given.
  std::unique_ptr<TzrSqlTableProxy> CopyRecords(bool copyBlobData,
                                                const std::vector<const std::vector<uint8_t>*>& records);

  TzrSqlDatabaseProxy& proxy_;
  TzrServerCursor* cursor_;  // freed through the server when owned
  bool ownsCursor_ = true;
  bool temporary_ = false;  // see IsTemporary
  const TzrDataDictionary* dict_;
  std::string name_, alias_;
  std::vector<uint8_t> record_;
  const uint8_t* row_ = nullptr;  // the current row: record_ or a record read in place
  uint8_t* Own();                 // the row into record_; answers record_
  std::vector<std::unique_ptr<TzrSqlTableFieldProxy>> fields_;
};
