#include "zrsqlParser.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zrsqlNames.h"
#include "zrsqlParserDetail.h"

using namespace zrsql_parser_detail;

// Symbol sets used to choose alternatives.
namespace {


std::bitset<208> MakeSet(std::initializer_list<int> syms) {
  std::bitset<208> s;
  for (int n : syms) s.set(static_cast<size_t>(n));
  return s;
}


bool IsJoinWord(int s) {
  return s == zsymCROSS || s == zsymJOIN || s == zsymNATURAL || s == zsymINNER || s == zsymLEFT ||
         s == zsymRIGHT || s == zsymFULL;
}

// Copies the options of an index column or ORDER BY item into its node.
template <class Node, class Options>
void ApplyCollation(const Options& c, Node& node) {
  node.Descending = c.descending;
  node.Locale = c.locale;
  node.IgnoreCase = c.ignoreCase;
  node.IgnoreKanaType = c.ignoreKanaType;
  node.IgnoreNonSpace = c.ignoreNonSpace;
  node.IgnoreSymbols = c.ignoreSymbols;
  node.IgnoreWidth = c.ignoreWidth;
  node.UseStringSort = c.useStringSort;
}

}  // namespace

// Saves the parser's place and returns to it: resolvers consume nothing.
struct TzrsqlParserPeek {
  explicit TzrsqlParserPeek(TzrsqlParser& p) : parser(p), mark(p.SaveMark()) {}
  ~TzrsqlParserPeek() { parser.RestoreMark(mark); }
  TzrsqlParser& parser;
  TzrsqlParser::Mark mark;
};

namespace {

// The symbol sets of the alternatives; the same for every parser.
std::vector<TzrsqlParser::SymSet> BuildSymbolSets() {
  std::vector<TzrsqlParser::SymSet> sets(13);
  sets[kSetEOF] = MakeSet({zsymEOF});
  sets[kSetLiteral] = MakeSet({zsymInteger, zsymFloat, zsymSQLString, zsymBlobString, zsymTRUE, zsymFALSE, zsymDATE,
                                zsymTIME, zsymTIMESTAMP, zsymINTERVAL});
  sets[kSetFunction] =
      MakeSet({zsymCASE, zsymABS, zsymCAST, zsymCEILING, zsymCHARACTER_LENGTH, zsymCHAR_LENGTH, zsymCHR, zsymCOALESCE,
               zsymCURRENT_DATE, zsymCURRENT_TIME, zsymCURRENT_TIMESTAMP, zsymCURRENT_USER, zsymUSER, zsymEXP,
               zsymEXTRACT, zsymFLOOR, zsymIDENTITY, zsymLOG, zsymLOWER, zsymNULLIF, zsymPOSITION, zsymPOWER, zsymRAND,
               zsymROUND, zsymSESSION_USER, zsymSUBSTRING, zsymSYSTEM_ROW, zsymTRIM, zsymUPPER});
  sets[kSetSimpleExpr] =
      MakeSet({zsymIdent, zsymInteger, zsymFloat, zsymSQLString, zsymSQLNameString, zsymBlobString, zsymMinus,
               zsymLParen, zsymCOUNT, zsymMIN, zsymMAX, zsymSUM, zsymAVG, zsymTRUE, zsymFALSE, zsymQuestion, zsymDATE,
               zsymTIME, zsymTIMESTAMP, zsymINTERVAL}) |
      sets[kSetFunction];
  sets[kSetCondExp] = sets[kSetSimpleExpr] | MakeSet({zsymNOT, zsymEXISTS, zsymUNIQUE});
  sets[kSetPredicate] = MakeSet({zsymEqual, zsymNOT, zsymLessEqual, zsymLess, zsymGreater, zsymGreaterEqual,
                                  zsymNotEqual, zsymPercent, zsymDoublePercent, zsymIS, zsymBETWEEN, zsymLIKE, zsymIN,
                                  zsymMATCH});
  sets[kSetPredicateNotIs] = sets[kSetPredicate] & ~MakeSet({zsymIS});
  sets[kSetComparison] = MakeSet({zsymEqual, zsymLessEqual, zsymLess, zsymGreater, zsymGreaterEqual, zsymNotEqual,
                                   zsymPercent, zsymDoublePercent});
  sets[kSetAggregateArg] = sets[kSetSimpleExpr] | MakeSet({zsymALL, zsymDISTINCT});
  sets[kSetJoin] = MakeSet({zsymUNION, zsymJOIN, zsymNATURAL, zsymINNER, zsymLEFT, zsymRIGHT, zsymFULL});
  sets[kSetTableBody] = MakeSet({zsymIdent, zsymLParen, zsymBLOCKSIZE, zsymBLOCK, zsymINITIALSIZE, zsymINITIAL,
                                  zsymGROWSIZE, zsymGROW, zsymENCRYPTION});
  sets[kSetMoreJoin] = sets[kSetJoin] | MakeSet({zsymCROSS});
  sets[kSetStatement] = MakeSet({zsymDirI, zsymDirS, zsymDirB, zsymSELECT, zsymASSERT, zsymINSERT, zsymDELETE,
                                  zsymUPDATE, zsymCREATE, zsymDROP, zsymALTER});
  return sets;
}

}  // namespace

TzrsqlParser::TzrsqlParser() : sets_(SymbolSets()) {}

const std::vector<TzrsqlParser::SymSet>& TzrsqlParser::SymbolSets() {
  static const std::vector<SymSet> sets = BuildSymbolSets();
  return sets;
}

TzrsqlParser::~TzrsqlParser() = default;

// --- reading symbols and errors ----------------------------------------------------------

void TzrsqlParser::Get() {
  if (aborted_) {
    sym_ = zsymEOF;
    return;
  }
  for (;;) {
    sym_ = scanner_.Get();
    if (sym_ <= zsymNoSym) {
      ++errDist_;
      break;
    }
  }
  if (AfterGet) AfterGet(sym_);
}

int TzrsqlParser::PeekNext() {
  for (;;) {
    const int s = scanner_.Get();
    if (s <= zsymNoSym) return s;
  }
}

void TzrsqlParser::Expect(int n) {
  if (sym_ == n)
    Get();
  else
    SynErr(n);
}

void TzrsqlParser::SynErr(int n) {
  if (errDist_ >= 2) StoreError(n, &scanner_.NextSymbol(), 0, std::string());
  errDist_ = 0;
}

bool TzrsqlParser::Enter() {
  ++depth_;
  if (depth_ <= kMaxNesting && !aborted_) return true;
  if (!aborted_) {
    SynErr(307);
    aborted_ = true;
    sym_ = zsymEOF;
  }
  return false;
}


std::string TzrsqlParser::GetBookmark() const { return std::to_string(sym_) + " " + scanner_.GetBookmark(); }

void TzrsqlParser::GotoBookmark(const std::string& bookmark) {
  const size_t blank = bookmark.find(' ');
  int sym = 0;
  const char* last = bookmark.data() + (blank == std::string::npos ? bookmark.size() : blank);
  const auto r = std::from_chars(bookmark.data(), last, sym);
  if (blank == std::string::npos || r.ec != std::errc() || r.ptr != last) throw ECocoBookmark("Invalid bookmark integer");
  scanner_.GotoBookmark(bookmark.substr(blank + 1));
  sym_ = sym;
}

std::string TzrsqlParser::ErrorMessage(int32_t n, const std::string& data) const {
  static const char* const kNamed[] = {"EOF", "ident", "integer_", "float_", "SQLString", "SQLNameString",
                                       "BlobString"};
  static const char* const kProductions[] = {
      "IndexElement", "TableConstraint", "BaseTableElement", "BooleanLiteral", "IntervalLiteral", "IntervalLiteral",
      "WhenClause", "DataType", "DataType", "CastExpression", "CaseExpression", "ScalarFunction", "ScalarFunction",
      "Literal", "Factor", "Factor", "IsTest", "InClause", "AllOrAnyClause", "CondPrimary", "CondPrimary",
      "CondPrimary", "CondPrimary", "CondPrimary", "FieldRef", "Aggregate", "Aggregate", "Selection", "OrderItem",
      "OrderItem", "UpdateItem", "ValueItem", "NonJoinTablePrimary", "JoinTableExp", "SimpleTableRefOrParenTableExp",
      "SQLName", "AlterStatement", "AlterStatement", "AlterStatement", "DropStatement", "CreateStatement",
      "CreateStatement", "CreateStatement", "CreateStatement", "InsertStatement", "TableExp", "Statement", "Statement",
      "Statement", "Statement", "zrsqlParser"};
  static_assert(sizeof(kProductions) / sizeof(kProductions[0]) == 51);
  if (n >= 0 && n <= 6) return std::string(kNamed[n]) + " expected";
  if (n >= 7 && n <= 195) return std::string("\"") + kzrSqlSymbolText[n - 7] + "\" expected";
  if (n == 196) return "not expected";
  if (n >= 197 && n <= 247) return std::string("invalid ") + kProductions[n - 197];
  switch (n) {
    case 300: return "Text after end of valid SQL statement";
    case 301: return "Nested aggregates are not allowed";
    case 302: return "Aggregates may not appear in a WHERE clause";
    case 303: return "Aggregates may only appear in a query";
    case 304: return "UNIQUE not allowed here";
    case 305: return "Invalid factor";
    case 306: return "\"DESCRIPTION\" expected";
    case 307: return "Statement nested too deeply";
    default: break;
  }
  if (OnCustomError) {
    std::string text;
    OnCustomError(n, text, data);
    return text;
  }
  std::string text = "Error: " + std::to_string(n);
  const size_t first = data.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) text += " (" + data + ")";
  return text;
}

// --- parse -------------------------------------------------------------------------------

void TzrsqlParser::ParseText(const std::string& text) {
  scanner_.SourceStream() = text;
  scanner_.SourceStream().push_back('\0');
  Parse();
}

void TzrsqlParser::Parse() {
  errors_.clear();
  listing_.clear();
  selects_.clear();
  depth_ = 0;
  aborted_ = false;
  if (SourceFileName.find_first_not_of(" \t\r\n") != std::string::npos) {
    std::ifstream in(SourceFileName, std::ios::binary);
    if (!in) throw EzrSqlError("Cannot open the SQL source file " + SourceFileName);
    scanner_.SourceStream().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  scanner_.OnStatusLine = [this](int32_t line) {
    if (OnStatusUpdate) OnStatusUpdate(TCocoStatusType::cstLineNum, line, std::string());
  };
  if (BeforeParse) BeforeParse();
  if (OnStatusUpdate) OnStatusUpdate(TCocoStatusType::cstBeginParse, 0, std::string());
  errDist_ = 2;
  scanner_.Reset();
  Get();
  zrsqlParser();
  if (OnStatusUpdate) OnStatusUpdate(TCocoStatusType::cstEndParse, 0, std::string());
  if (AfterParse) AfterParse();
  if (GenListWhen == TGenListType::glAlways || (GenListWhen == TGenListType::glOnError && !errors_.empty()))
    GenerateListing(scanner_);
  if (ClearSourceStream) scanner_.SourceStream().clear();
  if (errors_.empty()) {
    if (block_) block_->Simplify();
    if (OnSuccess) OnSuccess();
  } else if (OnFailure) {
    OnFailure(static_cast<int32_t>(errors_.size()));
  }
}

// --- resolvers ------------------------------------------------------------------------------

bool TzrsqlParser::IsParenQuery() {
  if (sym_ != zsymLParen) return false;
  TzrsqlParserPeek peek(*this);
  int s = sym_;
  while (s == zsymLParen) s = PeekNext();
  return s == zsymSELECT || s == zsymTABLE || s == zsymVALUES;
}

bool TzrsqlParser::IsQueryStart() {
  return sym_ == zsymSELECT || sym_ == zsymTABLE || sym_ == zsymVALUES || IsParenQuery();
}

bool TzrsqlParser::IsJoinedTable() {
  if (!IsName()) return false;
  TzrsqlParserPeek peek(*this);
  int s = PeekNext();
  if (s == zsymPoint) {
    PeekNext();
    s = PeekNext();
  }
  if (s == zsymAS) s = PeekNext();
  if (s == zsymIdent) s = PeekNext();
  if (s == zsymUNION) return PeekNext() == zsymJOIN;
  return IsJoinWord(s);
}

bool TzrsqlParser::IsParenJoin() {
  if (sym_ != zsymLParen) return false;
  TzrsqlParserPeek peek(*this);
  int s = PeekNext();
  if (s != zsymIdent && s != zsymSQLNameString) return false;
  s = PeekNext();
  if (s == zsymPoint) {
    PeekNext();
    s = PeekNext();
  }
  if (s == zsymUNION) return PeekNext() == zsymJOIN;
  return IsJoinWord(s);
}

bool TzrsqlParser::AtMoreJoin() {
  if (!In(kSetMoreJoin)) return false;
  if (sym_ != zsymUNION) return true;
  TzrsqlParserPeek peek(*this);
  return PeekNext() == zsymJOIN;
}

bool TzrsqlParser::IsTableExp() { return IsQueryStart() || IsJoinedTable() || IsParenQuery() || IsParenJoin(); }

bool TzrsqlParser::IsColumnList() {
  if (sym_ != zsymLParen) return false;
  TzrsqlParserPeek peek(*this);
  int s = PeekNext();
  for (;;) {
    if (s != zsymIdent && s != zsymSQLNameString) return false;
    s = PeekNext();
    if (s == zsymPoint) {
      s = PeekNext();
      if (s != zsymIdent && s != zsymSQLNameString) return false;
      s = PeekNext();
    }
    if (s != zsymComma) return s == zsymRParen;
    s = PeekNext();
  }
}

// --- statements ----------------------------------------------------------------------------

void TzrsqlParser::zrsqlParser() {
  block_ = std::make_unique<TzrSqlBlock>();
  if (sym_ == zsymDirL) {
    Get();
    if (sym_ == zsymPlus) {
      Get();
      block_->SetLogging(true);
    } else if (sym_ == zsymMinus) {
      Get();
      block_->SetLogging(false);
    } else {
      SynErr(247);
    }
  }
  if (sym_ == zsymDirT) {
    Get();
    if (sym_ == zsymInteger) {
      Get();
      block_->SetTimeoutText(scanner_.GetName());
    } else {
      SynErr(zsymInteger);
    }
  }
  Statement();
  while (sym_ == zsymSemicolon) {
    Get();
    if (In(kSetStatement)) Statement();
  }
  if (sym_ != zsymEOF) SynErr(300);
}

void TzrsqlParser::Statement() {
  bool index = true, simplify = true, blobCopy = false;
  while (sym_ == zsymDirI || sym_ == zsymDirS || sym_ == zsymDirB) {
    const int directive = sym_;
    Get();
    bool on;
    if (sym_ == zsymPlus) {
      on = true;
    } else if (sym_ == zsymMinus) {
      on = false;
    } else {
      SynErr(directive == zsymDirI ? 243 : directive == zsymDirS ? 244 : 245);
      continue;
    }
    Get();
    (directive == zsymDirI ? index : directive == zsymDirS ? simplify : blobCopy) = on;
  }
  std::unique_ptr<TzrSqlRootNode> st;
  if (IsTableExp()) {
    st = TableExp(block_.get());
  } else {
    switch (sym_) {
      case zsymASSERT: st = AssertStatement(); break;
      case zsymINSERT: st = InsertStatement(); break;
      case zsymDELETE: st = DeleteStatement(); break;
      case zsymUPDATE: st = UpdateStatement(); break;
      case zsymCREATE: st = CreateStatement(); break;
      case zsymDROP: st = DropStatement(); break;
      case zsymALTER: st = AlterStatement(); break;
      default: SynErr(246); break;
    }
  }
  if (!st) return;
  TzrSqlRootNode* node = st.get();
  block_->AddStatement(std::move(st));
  node->SetIndexFlag(index);
  node->SetSimplifyFlag(simplify);
  node->SetBlobCopyFlag(blobCopy);
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::AssertStatement() {
  auto a = std::make_unique<TzrSqlAssertion>(block_.get());
  Get();
  Expect(zsymTABLE);
  a->FirstTable = SQLName();
  Expect(zsymEqual);
  Expect(zsymTABLE);
  a->SecondTable = SQLName();
  return a;
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::InsertStatement() {
  auto ins = std::make_unique<TzrSqlINSERT>(block_.get());
  Get();
  Expect(zsymINTO);
  ins->TableName = SQLName();
  if (sym_ == zsymDEFAULT) {
    Get();
    Expect(zsymVALUES);
    ins->DefaultValues = true;
  } else if (sym_ == zsymLParen && IsColumnList()) {
    Get();
    ins->ColumnList = NameList(ins.get());
    Expect(zsymRParen);
    ins->Source = TableExp(ins.get());
  } else if (sym_ == zsymSELECT || sym_ == zsymTABLE || sym_ == zsymVALUES || sym_ == zsymLParen) {
    ins->Source = TableExp(ins.get());
  } else {
    SynErr(241);
  }
  return ins;
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::DeleteStatement() {
  auto del = std::make_unique<TzrSqlDELETE>(block_.get());
  Get();
  Expect(zsymFROM);
  del->Target = SimpleTableRef(del.get());
  if (sym_ == zsymWHERE) {
    Get();
    del->WhereCond = CondExp(del.get());
  }
  return del;
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::UpdateStatement() {
  auto up = std::make_unique<TzrSqlUPDATE>(block_.get());
  Get();
  up->Target = SimpleTableRef(up.get());
  Expect(zsymSET);
  up->Items = std::make_unique<TzrSqlUpdateList>(up.get());
  CommaSeparated([&] { up->Items->Add(UpdateItem(up.get())); });
  if (sym_ == zsymWHERE) {
    Get();
    up->WhereCond = CondExp(up.get());
  }
  return up;
}

std::unique_ptr<TzrSqlUpdateItem> TzrsqlParser::UpdateItem(TzrSqlNode* owner) {
  auto item = std::make_unique<TzrSqlUpdateItem>(owner);
  item->ColumnName = LastOfDottedName();
  Expect(zsymEqual);
  if (sym_ == zsymDEFAULT) {
    Get();
    item->IsDefault = true;
  } else if (sym_ == zsymNULL) {
    Get();
  } else if (In(kSetSimpleExpr)) {
    item->Expression = SimpleExpression(item.get());
  } else {
    SynErr(227);
  }
  return item;
}

std::string TzrsqlParser::DescriptionText() {
  // ident SQLString, the ident reading DESCRIPTION.
  if (!SameTextIgnoringCase(scanner_.GetSymbolText(scanner_.NextSymbol()), "DESCRIPTION")) SynErr(306);
  Get();
  if (sym_ == zsymSQLString) {
    Get();
    return Unquote(scanner_.GetName());
  }
  SynErr(zsymSQLString);
  return std::string();
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::CreateStatement() {
  Get();
  bool unique = false;
  if (sym_ == zsymUNIQUE) {
    Get();
    unique = true;
  }
  if (sym_ == zsymTABLE) {
    if (unique) SynErr(304);
    Get();
    auto table = std::make_unique<TzrSqlCREATETABLE>(block_.get());
    table->TableName = SQLName();
    if (sym_ == zsymLIKE) {
      Get();
      table->LikeName = SQLName();
    } else if (In(kSetTableBody)) {
      TableBody(*table);
    } else {
      SynErr(239);
    }
    return table;
  }
  if (sym_ == zsymINDEX) {
    Get();
    auto index = std::make_unique<TzrSqlCREATEINDEX>(block_.get());
    index->Unique = unique;
    index->IndexName = SQLName();
    Expect(zsymON);
    index->TableName = SQLName();
    Expect(zsymLParen);
    CommaSeparated([&] { index->Elements->Add(IndexElement(index.get())); });
    Expect(zsymRParen);
    return index;
  }
  SynErr(240);
  return nullptr;
}

void TzrsqlParser::TableBody(TzrSqlCREATETABLE& table) {
  if (sym_ == zsymIdent) table.Description = DescriptionText();
  // A size that does not fit 32 bits is not taken as the default: it
  // stays a size no table can have (-1), which the statement refuses.
  auto sizeValue = [this](int32_t& field) {
    if (sym_ == zsymInteger) {
      Get();
      const std::string text = scanner_.GetName();
      int32_t v = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      field = r.ec == std::errc() && r.ptr == text.data() + text.size() ? v : -1;
    } else {
      SynErr(zsymInteger);
    }
  };
  auto sizeClause = [&](int longWord, int shortWord, int32_t& field) {
    if (sym_ == longWord) {
      Get();
      sizeValue(field);
    } else if (sym_ == shortWord) {
      Get();
      if (sym_ == zsymSIZE) Get();
      sizeValue(field);
    }
  };
  sizeClause(zsymBLOCKSIZE, zsymBLOCK, table.BlockSize);
  sizeClause(zsymINITIALSIZE, zsymINITIAL, table.InitialSize);
  sizeClause(zsymGROWSIZE, zsymGROW, table.GrowSize);
  if (sym_ == zsymENCRYPTION) {
    Get();
    if (sym_ == zsymENGINE) Get();
    if (sym_ == zsymSQLString) {
      Get();
      table.Encryption = Unquote(scanner_.GetName());
    } else {
      SynErr(zsymSQLString);
    }
  }
  Expect(zsymLParen);
  for (bool first = true;; first = false) {
    if (IsName())
      table.Elements->Add(BaseTableElement(&table));
    else if (sym_ == zsymUNIQUE || sym_ == zsymPRIMARY)
      table.Constraints->Add(TableConstraint(&table));
    else
      SynErr(first ? 237 : 238);
    if (sym_ != zsymComma) break;
    Get();
  }
  Expect(zsymRParen);
}

void TzrsqlParser::DefaultValue(TzrSqlNode* owner, int& kind, std::unique_ptr<TzrSqlLiteral>& literal,
                                int errorNumber) {
  if (In(kSetLiteral)) {
    kind = 1;
    literal = Literal(owner);
    return;
  }
  switch (sym_) {
    case zsymNULL: kind = 0; break;
    case zsymEMPTY: kind = 2; break;
    case zsymCURRENT_DATE: kind = 3; break;
    case zsymCURRENT_TIME: kind = 4; break;
    case zsymCURRENT_TIMESTAMP: kind = 5; break;
    default: SynErr(errorNumber); return;
  }
  Get();
}

std::unique_ptr<TzrSqlTableElement> TzrsqlParser::BaseTableElement(TzrSqlNode* owner) {
  auto e = std::make_unique<TzrSqlTableElement>(owner);
  e->Column = ColumnName(e.get());
  const TypeSpec t = DataType();
  e->FieldType = t.type;
  e->Units = t.size;
  e->Decimals = t.decimals;
  if (sym_ == zsymDEFAULT) {
    Get();
    DefaultValue(e.get(), e->DefaultKind, e->DefaultLiteral, 199);
  }
  if (sym_ == zsymNOT) {
    Get();
    Expect(zsymNULL);
    e->NotNull = true;
  }
  if (sym_ == zsymPRIMARY) {
    Get();
    Expect(zsymKEY);
    e->PrimaryKey = true;
  } else if (sym_ == zsymUNIQUE) {
    Get();
    e->Unique = true;
  }
  if (sym_ == zsymIdent) e->Description = DescriptionText();
  return e;
}

std::unique_ptr<TzrSqlTableConstraint> TzrsqlParser::TableConstraint(TzrSqlNode* owner) {
  auto c = std::make_unique<TzrSqlTableConstraint>(owner);
  if (sym_ == zsymPRIMARY) {
    Get();
    Expect(zsymKEY);
    c->PrimaryKey = true;
  } else if (sym_ == zsymUNIQUE) {
    Get();
    c->Unique = true;
  } else {
    SynErr(198);
  }
  Expect(zsymLParen);
  CommaSeparated([&] { c->Columns->Add(ColumnName(c.get())); });
  Expect(zsymRParen);
  return c;
}

std::unique_ptr<TzrSqlIndexElement> TzrsqlParser::IndexElement(TzrSqlNode* owner) {
  auto e = std::make_unique<TzrSqlIndexElement>(owner);
  e->Column = ColumnName(e.get());
  const Collation c = CollationOptions(197);
  ApplyCollation(c, *e);
  return e;
}

TzrsqlParser::Collation TzrsqlParser::CollationOptions(int ignoreError) {
  Collation c;
  if (sym_ == zsymASC) {
    Get();
  } else if (sym_ == zsymDESC) {
    Get();
    c.descending = true;
  }
  if (sym_ == zsymLOCALE) {
    Get();
    if (sym_ == zsymInteger) {
      Get();
      c.locale = scanner_.GetName();
    } else {
      SynErr(zsymInteger);
    }
  }
  while (sym_ == zsymIGNORE) {
    Get();
    switch (sym_) {
      case zsymCASE: Get(); c.ignoreCase = true; break;
      case zsymKANA: Get(); Expect(zsymTYPE); c.ignoreKanaType = true; break;
      case zsymNONSPACE: Get(); c.ignoreNonSpace = true; break;
      case zsymSYMBOLS: Get(); c.ignoreSymbols = true; break;
      case zsymWIDTH: Get(); c.ignoreWidth = true; break;
      default: SynErr(ignoreError); break;
    }
  }
  if (sym_ == zsymUSE) {
    Get();
    Expect(zsymSTRING);
    Expect(zsymSORT);
    c.useStringSort = true;
  }
  return c;
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::DropStatement() {
  Get();
  if (sym_ == zsymTABLE) {
    Get();
    auto d = std::make_unique<TzrSqlDROPTABLE>(block_.get());
    d->TableName = SQLName();
    return d;
  }
  if (sym_ == zsymINDEX) {
    Get();
    auto d = std::make_unique<TzrSqlDROPINDEX>(block_.get());
    d->TableName = SQLName();
    Expect(zsymPoint);
    d->IndexName = SQLName();
    return d;
  }
  SynErr(236);
  return nullptr;
}

std::unique_ptr<TzrSqlRootNode> TzrsqlParser::AlterStatement() {
  Get();
  Expect(zsymTABLE);
  auto a = std::make_unique<TzrSqlALTERTABLE>(block_.get());
  a->TableName = SQLName();
  if (sym_ == zsymADD) {
    Get();
    if (sym_ == zsymCOLUMN) Get();
    a->Action = 0;
    a->Element = BaseTableElement(a.get());
  } else if (sym_ == zsymALTER) {
    Get();
    if (sym_ == zsymCOLUMN) Get();
    a->Action = 1;
    a->Column = ColumnName(a.get());
    if (sym_ == zsymSET) {
      Get();
      Expect(zsymDEFAULT);
      DefaultValue(a.get(), a->DefaultKind, a->DefaultLiteral, 233);
    } else if (sym_ == zsymDROP) {
      Get();
      Expect(zsymDEFAULT);
      a->DropDefault = true;
    } else {
      SynErr(234);
    }
  } else if (sym_ == zsymDROP) {
    Get();
    if (sym_ == zsymCOLUMN) Get();
    a->Action = 2;
    a->Column = ColumnName(a.get());
    if (sym_ == zsymCASCADE) Get();
  } else {
    SynErr(235);
  }
  return a;
}

// --- table expressions ------------------------------------------------------------------------

std::unique_ptr<TzrSqlTableExp> TzrsqlParser::TableExp(TzrSqlNode* owner) {
  auto te = std::make_unique<TzrSqlTableExp>(owner);
  TzrsqlParserDepth depth(*this);
  if (!depth.ok) return te;
  if (IsJoinedTable()) {
    te->JoinExp = JoinedTable(te.get());
  } else if (sym_ == zsymSELECT || sym_ == zsymTABLE || sym_ == zsymVALUES) {
    te->NonJoinExp = NonJoinTableExp(te.get());
  } else if (sym_ == zsymLParen) {
    Get();
    te->NestedExp = TableExp(te.get());
    Expect(zsymRParen);
  } else {
    SynErr(242);
  }
  if (sym_ == zsymUNION) {
    Get();
    if (sym_ == zsymALL) {
      Get();
      te->UnionAll = true;
    }
    te->UnionTerm = NonJoinTableTerm(te.get());
  }
  return te;
}

std::unique_ptr<TzrSqlJoinTableExp> TzrsqlParser::JoinedTable(TzrSqlNode* owner) {
  auto join = std::make_unique<TzrSqlJoinTableExp>(owner);
  join->Left = SimpleTableRefOrParenTableExp(join.get());
  JoinTableExp(*join);
  int nested = 0;
  while (AtMoreJoin()) {
    // Joins nest to the left: the join so far becomes the left table.
    ++nested;
    if (!Enter()) break;
    auto outer = std::make_unique<TzrSqlJoinTableExp>(owner);
    auto ref = std::make_unique<TzrSqlTableRef>(outer.get());
    auto exp = std::make_unique<TzrSqlTableExp>(ref.get());
    join->SetOwner(exp.get());
    exp->JoinExp = std::move(join);
    ref->DerivedTable = std::move(exp);
    outer->Left = std::move(ref);
    join = std::move(outer);
    JoinTableExp(*join);
  }
  depth_ -= nested;
  return join;
}

void TzrsqlParser::JoinTableExp(TzrSqlJoinTableExp& join) {
  if (sym_ == zsymCROSS) {
    Get();
    Expect(zsymJOIN);
    join.JoinType = 0;
    join.Right = TableRef(&join);
    return;
  }
  if (!In(kSetJoin)) {
    SynErr(230);
    return;
  }
  if (sym_ == zsymNATURAL) {
    Get();
    join.Natural = true;
  }
  join.JoinType = 1;
  switch (sym_) {
    case zsymUNION: Get(); join.JoinType = 5; break;
    case zsymINNER: Get(); join.JoinType = 1; break;
    case zsymLEFT:
    case zsymRIGHT:
    case zsymFULL:
      join.JoinType = sym_ == zsymLEFT ? 2 : sym_ == zsymRIGHT ? 3 : 4;
      Get();
      if (sym_ == zsymOUTER) Get();
      break;
    default: break;
  }
  Expect(zsymJOIN);
  join.Right = SimpleTableRefOrParenTableExp(&join);
  if (sym_ == zsymON) {
    Get();
    join.OnCondition = CondExp(&join);
  } else if (sym_ == zsymUSING) {
    Get();
    Expect(zsymLParen);
    join.UsingList = std::make_unique<TzrSqlUsingList>(&join);
    for (;;) {
      auto item = std::make_unique<TzrSqlUsingItem>(&join);
      item->ColumnName = SQLName();
      join.UsingList->Add(std::move(item));
      if (sym_ != zsymComma) break;
      Get();
    }
    Expect(zsymRParen);
  }
}

void TzrsqlParser::Alias(TzrSqlTableRef& ref) {
  if (sym_ == zsymAS) Get();
  ref.Alias = SQLName();
}

std::unique_ptr<TzrSqlTableRef> TzrsqlParser::SimpleTableRefOrParenTableExp(TzrSqlNode* owner) {
  auto ref = std::make_unique<TzrSqlTableRef>(owner);
  if (IsName()) {
    ref->TableName = LastOfDottedName();
    if (AtAlias()) Alias(*ref);
  } else if (sym_ == zsymLParen) {
    Get();
    ref->DerivedTable = TableExp(ref.get());
    Expect(zsymRParen);
    if (AtAlias()) Alias(*ref);
  } else {
    SynErr(231);
  }
  return ref;
}

std::unique_ptr<TzrSqlTableRef> TzrsqlParser::TableRef(TzrSqlNode* owner) {
  if (!IsTableExp()) return SimpleTableRef(owner);
  auto ref = std::make_unique<TzrSqlTableRef>(owner);
  ref->DerivedTable = TableExp(ref.get());
  if (AtAlias()) Alias(*ref);
  if (sym_ == zsymLParen) {
    Get();
    ref->ColumnAliases = NameList(ref.get());
    Expect(zsymRParen);
  }
  return ref;
}

std::unique_ptr<TzrSqlTableRef> TzrsqlParser::SimpleTableRef(TzrSqlNode* owner) {
  auto ref = std::make_unique<TzrSqlTableRef>(owner);
  ref->TableName = LastOfDottedName();
  if (AtAlias()) Alias(*ref);
  return ref;
}

std::unique_ptr<TzrSqlNonJoinTableExp> TzrsqlParser::NonJoinTableExp(TzrSqlNode* owner) {
  auto e = std::make_unique<TzrSqlNonJoinTableExp>(owner);
  TzrsqlParserDepth depth(*this);
  if (!depth.ok) return e;
  e->Term = NonJoinTableTerm(e.get());
  return e;
}

std::unique_ptr<TzrSqlNonJoinTableTerm> TzrsqlParser::NonJoinTableTerm(TzrSqlNode* owner) {
  auto t = std::make_unique<TzrSqlNonJoinTableTerm>(owner);
  t->Primary = NonJoinTablePrimary(t.get());
  return t;
}

std::unique_ptr<TzrSqlNonJoinTablePrimary> TzrsqlParser::NonJoinTablePrimary(TzrSqlNode* owner) {
  auto p = std::make_unique<TzrSqlNonJoinTablePrimary>(owner);
  if (sym_ == zsymLParen && IsParenQuery()) {
    Get();
    p->NestedExp = NonJoinTableExp(p.get());
    Expect(zsymRParen);
  } else if (sym_ == zsymSELECT) {
    p->Select = SelectStatement(p.get());
  } else if (sym_ == zsymTABLE) {
    Get();
    p->Table = TableRef(p.get());
  } else if (sym_ == zsymVALUES) {
    Get();
    p->Values = std::make_unique<TzrSqlValueListList>(p.get());
    for (;;) {
      Expect(zsymLParen);
      p->Values->Add(ValueList(p.get()));
      Expect(zsymRParen);
      if (sym_ != zsymComma) break;
      Get();
    }
  } else {
    SynErr(229);
  }
  return p;
}

std::unique_ptr<TzrSqlValueList> TzrsqlParser::ValueList(TzrSqlNode* owner) {
  auto row = std::make_unique<TzrSqlValueList>(owner);
  for (;;) {
    auto item = std::make_unique<TzrSqlValueItem>(owner);
    if (sym_ == zsymDEFAULT) {
      Get();
      item->IsDefault = true;
    } else if (sym_ == zsymNULL) {
      Get();
    } else if (In(kSetSimpleExpr)) {
      item->Expression = SimpleExpression(item.get());
    } else {
      SynErr(228);
    }
    row->Add(std::move(item));
    if (sym_ != zsymComma) break;
    Get();
  }
  return row;
}

std::unique_ptr<TzrSqlNodeList> TzrsqlParser::NameList(TzrSqlNode* owner) {
  auto list = std::make_unique<TzrSqlNodeList>(owner);
  for (;;) {
    auto item = std::make_unique<TzrSqlInsertItem>(owner);
    item->Name = LastOfDottedName();
    list->Add(std::move(item));
    if (sym_ != zsymComma) break;
    Get();
  }
  return list;
}

// --- SELECT -----------------------------------------------------------------------------------

std::unique_ptr<TzrSqlSELECT> TzrsqlParser::SelectStatement(TzrSqlNode* owner) {
  auto sel = std::make_unique<TzrSqlSELECT>(owner);
  TzrsqlParserDepth depth(*this);
  if (!depth.ok) return sel;
  selects_.push_back(sel.get());
  Expect(zsymSELECT);
  if (sym_ == zsymALL) {
    Get();
  } else if (sym_ == zsymDISTINCT) {
    Get();
    sel->Distinct = true;
  }
  if (sym_ == zsymTOP) {
    Get();
    if (sym_ == zsymInteger) {
      Get();
      sel->TopText = scanner_.GetName();
    } else {
      SynErr(zsymInteger);
    }
    if (sym_ == zsymPERCENT_) {
      Get();
      sel->TopPercent = true;
    }
  }
  sel->SelectionList = std::make_unique<TzrSqlSelectionList>(sel.get());
  CommaSeparated([&] { Selection(*sel->SelectionList); });
  if (sym_ == zsymINTO) {
    Get();
    sel->IntoName = SQLName();
  }
  Expect(zsymFROM);
  sel->TableRefList = std::make_unique<TzrSqlTableRefList>(sel.get());
  CommaSeparated([&] { sel->TableRefList->Add(TableRef(sel.get())); });
  if (sym_ == zsymWHERE) {
    Get();
    sel->InWhere = true;
    sel->WhereCond = CondExp(sel.get());
    sel->InWhere = false;
  }
  if (sym_ == zsymGROUP) {
    Get();
    Expect(zsymBY);
    sel->GroupColumns = std::make_unique<TzrSqlGroupColumnList>(sel.get());
    for (;;) {
      auto g = std::make_unique<TzrSqlGroupColumn>(sel.get());
      g->ColumnName = SQLName();
      if (sym_ == zsymPoint) {
        Get();
        g->TableName = g->ColumnName;
        g->ColumnName = SQLName();
      }
      sel->GroupColumns->Add(std::move(g));
      if (sym_ != zsymComma) break;
      Get();
    }
  }
  if (sym_ == zsymHAVING) {
    Get();
    sel->HavingCond = CondExp(sel.get());
  }
  if (sym_ == zsymORDER) {
    Get();
    Expect(zsymBY);
    sel->OrderList = std::make_unique<TzrSqlOrderList>(sel.get());
    CommaSeparated([&] { sel->OrderList->Add(OrderItem(sel.get())); });
  }
  selects_.pop_back();
  return sel;
}

void TzrsqlParser::Selection(TzrSqlSelectionList& list) {
  auto s = std::make_unique<TzrSqlSelection>(list.Owner());
  if (sym_ == zsymStar) {
    Get();
    s->Expression = std::make_unique<TzrSqlSimpleExpression>(s.get());
    TzrSqlTerm* term = s->Expression->AddTerm(std::make_unique<TzrSqlTerm>(s->Expression.get()));
    auto f = std::make_unique<TzrSqlFacColumn>(term);
    f->Operand = std::make_unique<TzrSqlFieldRef>(f.get());
    term->AddFactor(std::move(f));
  } else if (In(kSetSimpleExpr)) {
    s->Expression = SimpleExpression(s.get());
    if (AtAlias()) {
      if (sym_ == zsymAS) Get();
      s->AliasColumn = ColumnName(s.get());
    }
  } else {
    SynErr(224);
  }
  list.Add(std::move(s));
}

std::unique_ptr<TzrSqlOrderItem> TzrsqlParser::OrderItem(TzrSqlNode* owner) {
  auto item = std::make_unique<TzrSqlOrderItem>(owner);
  if (IsName()) {
    item->Column = std::make_unique<TzrSqlOrderColumn>(item.get());
    item->Column->ColumnName = SQLName();
    if (sym_ == zsymPoint) {
      Get();
      item->Column->TableName = item->Column->ColumnName;
      item->Column->ColumnName = SQLName();
    }
  } else if (sym_ == zsymInteger) {
    Get();
    item->Position = scanner_.GetName();
  } else {
    SynErr(225);
  }
  const Collation c = CollationOptions(226);
  ApplyCollation(c, *item);
  return item;
}
