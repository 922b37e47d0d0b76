// zrdbTableDefs: the dataset framework's field and index definitions beside
// the engine's table definition, both ways.
//
//   index definitions <- table definition    what an index dataset lists
//   table definition  <- field and index definitions   what CreateTable builds
#pragma once

#include <string>
#include <vector>

#include "zrdbFieldTypes.h"
#include "zrsdDataDictionary.h"

class TzrComponent;

// The name of the record-order index every table definition starts with.
inline constexpr const char* kzrSequentialAccessIndex = "Sequential Access Index";
// Key fields an index takes from a definition; further ones are ignored.
inline constexpr int kzrMaxIndexDefFields = 16;

// One definition per index of the table definition, in its order: Fields
// (the key fields' names joined by ";"), CaseInsFields, DescFields and
// ixUnique, ixPrimary (the default index), ixCaseInsensitive and ixDescending
// (every key field so). Only composite keys list fields.
std::vector<TIndexDef> zrIndexDefsFromDictionary(const TzrDataDictionary& dictionary);

// Fills a new table definition (dictionary as constructed) with the fields
// and indexes of the definitions; the data file gets the block size (bytes).
// withoutIndexes removes every index. Index definitions named like the
// sequential access index (in any case) are skipped. Raises, in owner's name:
//   10000 "Field type \"%s\" specified for field \"%s\" is not supported"
//   a field list naming a field that is not defined:
//         "Field '%s' not found" (no code)
// and the definition's own errors (duplicate names, invalid block size).
void zrBuildTableDictionary(const TzrComponent& owner, const std::vector<TFieldDef>& fieldDefs,
                            const std::vector<TIndexDef>& indexDefs, int64_t blockSize, bool withoutIndexes,
                            TzrDataDictionary& dictionary);

// The names of a ";"-separated list, trimmed; empty items dropped.
std::vector<std::string> zrSplitFieldNames(const std::string& list);
