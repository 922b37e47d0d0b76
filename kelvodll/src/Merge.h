// Merge.h - merge import: brings the records of another valuation file (the
// source) into an open valuation (the destination) under a text map file.
//
// The merge tables
// ----------------
// One table per record kind, run in this order:
//
//   table      kind  key (at start)
//   PROPERTY   0     PRNAME
//   TENANT     1     TRNAME
//   HEADLEASE  3     LNAME
//   COST       5     CNAME
//   CAPTYPE    2     ACNAME
//
// Each table has a delete flag (set at start) and one entry per mergeable
// field: map name, stored size, offset in the record data, value type and
// the current action. Every entry starts as OVERWRITE, except PRNAME and
// PRNUMBER, which are protected and always PROTECT. A map file changes only
// the actions, keys and delete flags it names, and the changes stay in force
// for later merges; the map syntax's current table also carries over from
// one map file to the next.
//
// The map file ("merge.map")
// --------------------------
//   - lines end at a line feed (a CR before it is dropped); a byte 0xFF ends
//     the file and a last line without a line feed is not read;
//   - a line is upper-cased, cut at the first ";" and split at blanks and tabs;
//   - RECORD <table> [OVERWRITE|MERGE|PROTECT|CLEAR|NODELETE ...]: selects the
//     current table; action words set every entry, NODELETE clears the delete
//     flag, other words are ignored;
//   - KEY <entry> ...: the named entry becomes the table's key (last wins);
//   - <entry> <action> ...: sets the entry's action (last wins), any of
//     OVERWRITE, MERGE, PROTECT, CLEAR, INSERT, APPEND; a protected entry
//     stays PROTECT and its words are not checked.
//   Names and words compare without regard to letter case. Reading stops at
//   the first line with an error (codes below). Lines may be of any length.
//
// The merge
// ---------
// The source is loaded and the map read first; only when both succeed does
// the destination change: the tenants' notes are cleaned (lines holding "opt"
// or "break" removed), then each table is merged (delete unmatched records
// unless NODELETE, merge matched ones field by field, append unmatched
// source records). Every step is written to "merge.log" in the log folder
// (by default the process's temporary folder); a log that cannot be written
// is skipped, the merge goes on.
//
// Thread safety: a PMergeImport is not thread-safe. The process-wide one
// (Process()) is shared by every engine object, so merges run on one thread.

#ifndef KELVO_MERGE_H
#define KELVO_MERGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PValuationData;

// Value type of a merge entry.
enum PMergeType : int {
    M_STRING = 0,  // text of the entry's size (NUL included)
    M_DOUBLE = 1,  // IEEE 64-bit
    M_INT = 2,     // signed 16-bit
    M_LONG = 3,    // signed 32-bit (dates and long fields)
};

// What a merge does with one field of a matched record.
enum class PMergeAction : int {
    OVERWRITE = 0,  // destination := source
    MERGE = 1,      // as OVERWRITE when the source is not empty / not 0
    PROTECT = 2,    // unchanged
    CLEAR = 3,      // empty text / 0
    INSERT = 4,     // text: source then destination; numbers unchanged
    APPEND = 5,     // text: destination then source; numbers unchanged
};

// The name the log and the map use for an action.
const char* MergeActionName(PMergeAction action);

// Results of reading a map file.
enum PMapResult : int {
    kMapOk = 0,
    kMapUnknownField = 1,
    kMapUnknownRecord = 2,
    kMapFieldBeforeRecord = 3,
    kMapUnknownAction = 4,
    kMapCannotOpen = 5,
};

struct PMergeEntry {
    std::string name;     // map name, as the log shows it
    size_t size;          // stored bytes (for a string, NUL included)
    size_t offset;        // byte offset in the record data
    PMergeType type;
    bool protect;         // PRNAME and PRNUMBER: always PROTECT
    PMergeAction action;  // current action
};

struct PMergeTable {
    std::string name;  // PROPERTY, TENANT, HEADLEASE, COST, CAPTYPE
    size_t dataSize;   // record data size of the kind
    size_t key;        // index of the key entry in entries (0, the name, at start)
    uint16_t kind;     // record kind
    bool deleteFlag;   // delete destination records the source lacks
    std::vector<PMergeEntry> entries;
};

class PMergeImport {
public:
    // Tables in their initial state, no current table, the default log folder.
    PMergeImport();

    // The process-wide merge state used by the engine objects' merge slot.
    static PMergeImport& Process();

    // Folder that receives "merge.log"; empty restores the default, the
    // process's temporary folder ($TMPDIR, else /tmp).
    void SetLogFolder(const std::string& folder);
    // Full path of "merge.log" in the log folder.
    std::string LogPath() const;

    // Reads a map file into the tables (see the header comment); returns a
    // PMapResult. kMapCannotOpen leaves the tables as they were.
    int ReadMapFile(const std::string& path);
    // The same over the bytes of a map file.
    int ReadMapText(std::string_view bytes);

    // Merges the valuation file sourcePath into dest under the map file
    // mapPath. False when the source does not load or the map has an error
    // (codes 1 to 4); dest is then unchanged. A map that cannot be opened is
    // not an error: the tables stay as earlier maps left them.
    bool Merge(PValuationData& dest, const std::string& sourcePath, const std::string& mapPath);

    // Removes from every tenant's Note the lines that contain "opt" or
    // "break" in any letter case; empty lines vanish and each kept line ends
    // with a line feed.
    static void CleanTenantNotes(PValuationData& data);

    const std::vector<PMergeTable>& Tables() const { return m_tables; }
    // The table of that name (any letter case), or null.
    const PMergeTable* FindTable(std::string_view name) const;
    // The current table of the map syntax, or null.
    const PMergeTable* CurrentTable() const;

private:
    int ReadMapLine(const std::vector<std::string>& words);
    void MergeTable(PMergeTable& table, PValuationData& dest, PValuationData& source, std::string& log);

    std::vector<PMergeTable> m_tables;  // in merge order
    int m_current = -1;                 // current table of the map syntax, -1 for none
    std::string m_logFolder;            // empty: the process's temporary folder
};

#endif  // KELVO_MERGE_H
