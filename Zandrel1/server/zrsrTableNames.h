// zrsrTableNames: how table names become file names, and how a folder's
// directory is named.
//
//   "<name>"   more than two characters, "<" first and ">" last: a temporary
//              table that lives only in memory; never a file name.
//   other      a file name: "<folder>/<name>.zr1" (a trailing ".zr1" of the
//              given name, any case, is dropped first). The name must not be
//              empty nor longer than kzrMaxTableNameLength bytes, nor contain
//              NUL, a double quote or any of * . / : < > ? \ | (10039
//              "Invalid table name.").
//
// Table names compare without regard to case, so the file of a table is
// found by a case-insensitive match in its directory; two files whose names
// differ only in case make the name ambiguous (10009). Folder paths are made
// canonical (absolute, links resolved) and compared exactly.
//
// Thread safety: free functions without shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zrsdErrors.h"

inline constexpr std::string_view kzrTableExtension = "zr1";
// The longest table name: with ".zr1" and the suffix of the file a table is
// built in (".<process id>.<count>.building": at most 1 + 7 + 1 + 20 + 9
// characters) it still fits one file name (255 bytes).
inline constexpr std::size_t kzrMaxTableNameLength = 255 - 4 - 38;

// True for a name in angle brackets.
bool zrIsTemporaryTableName(std::string_view name);

// The name without a trailing ".zr1" (any case).
std::string zrStripTableExtension(std::string_view name);

// Checks a name that is to become a file name (after dropping ".zr1").
TzrStatus zrCheckTableFileName(std::string_view name);

// Two table names are the same table.
bool zrSameTableName(std::string_view a, std::string_view b);

// The file "<table>.<extension>" in folder, found without regard to case:
// path = the existing file's full path, or "<folder>/<table>.<extension>" as
// written when there is none (exists false). 10009 when two files match.
TzrStatus zrFindTableFile(const std::string& folder, std::string_view table,
                          std::string_view extension, std::string& path, bool& exists);

// The names (without extension) of the folder's "*.zr1" files, extension
// matched without regard to case, in directory order.
TzrStatus zrListTableFiles(const std::string& folder, std::vector<std::string>& names);

// The canonical absolute path of an existing directory; 10018 when there is
// no such directory.
TzrStatus zrCanonicalFolderPath(const std::string& path, std::string& canonical);
