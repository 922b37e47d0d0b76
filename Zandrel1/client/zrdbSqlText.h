// zrdbSqlText: what a query sends and reads around one direct execution.
//
// 1. The parameter scanner turns the program's SQL text into the engine text:
//    every parameter reference (":Name" or ':"Quoted name"') becomes "?" and
//    its name is collected, one entry per reference in text order (a name
//    used twice gives two entries). Nothing inside a quoted run or a comment
//    is a reference, and "::" stays as it is.
//
// 2. The stream readers take apart what the SQL engine writes (all integers
//    little-endian):
//
//    result stream                     error stream
//    OFFSET SIZE  MEANING              OFFSET SIZE MEANING
//    0      4     cursor handle        0      4    text length L
//    4      var   definition (*)       4      L    text (8-bit)
//    ...    1     live flag (*)
//    ...    4     rows affected (**)
//    ...    4     records read
//    ...    4     log line count n
//    ...    n x   length (4) + bytes; a length of 0 or less has no bytes
//    (*) only with a result cursor, (**) only without one.
//
//    Streams may have crossed the network: every length is checked against
//    the stream, and a stream that ends early or names more bytes than it
//    holds gives 15360 without reading outside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrdbFieldTypes.h"
#include "zrsdErrors.h"

class TzrDataDictionary;

// The engine text of sqlText (cut at its first NUL). When names is given it
// receives the parameter names, one per reference in text order.
std::string zrSqlEngineText(std::string_view sqlText, std::vector<std::string>* names);

// The provider's view of a SELECT text (comments and literals passed over):
// the one table after FROM ("" when there is none, or a list or join of
// several), and the ORDER BY columns as an index definition (fields and the
// descending ones joined by ";"; empty fields without ORDER BY).
std::string zrSqlTableName(std::string_view sqlText);
TIndexDef zrSqlOrderByIndex(std::string_view sqlText);

// What the result stream of one execution says.
struct TzrSqlResult {
  uint32_t cursorHandle = 0;  // read and ignored: the engine call returns the cursor
  bool live = false;          // with a result cursor: the engine made it live
  int32_t rowsAffected = -1;  // without a result cursor
  int32_t recordsRead = 0;
  std::vector<std::string> logLines;  // lines of length 0 or less are skipped
};

// Reads a result stream. withCursor says whether the execution returned a
// result cursor; its definition is then loaded into dictionary (which must be
// given). On failure result and dictionary hold nothing of the stream.
TzrStatus zrReadSqlResult(std::span<const uint8_t> stream, bool withCursor, TzrDataDictionary* dictionary,
                          TzrSqlResult& result);

// Reads an error stream's text. An empty stream gives an empty text.
TzrStatus zrReadSqlErrorText(std::span<const uint8_t> stream, std::string& text);
