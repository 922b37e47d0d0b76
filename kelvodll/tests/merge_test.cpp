// Merge import: the merge tables, the map file syntax and its error codes,
// the field actions, keying, deletion and NODELETE, appending, protected
// fields, note cleaning, "merge.log" and the engine's merge slot.
//
// Expected records and log lines are worked out by hand from the merge rules.
// Log fixtures (tests/data/merge/*.log) are patterns: a line "..." stands for
// any text, "@MAP@" for the map path; everything else must match exactly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvo.h"
#include "Merge.h"
#include "RecordTable.h"
#include "Records.h"
#include "ValFile.h"
#include "ValuationData.h"

namespace fs = std::filesystem;

namespace {

// KELVO_TEST_DIR names the test folder; without it the path is relative, so the tests must then
// run from the folder that holds "kelvodll". The result ends in a slash because callers add the
// bare file name to it.
std::string FixtureDir() {
    const char* dir = std::getenv("KELVO_TEST_DIR");
    return std::string(dir ? dir : "kelvodll/tests") + "/data/merge/";
}

// Reads in binary mode so that line ends reach the comparison unchanged. A file that cannot be
// opened gives an empty string, so a missing log or pattern shows up as a mismatch and not as an
// error of its own.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode keeps line feeds and zero bytes exactly as given. An existing file is replaced,
// which lets a loop write one map after another under the same name, and the stream closes on
// return, so the merge reads the complete text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Compares a log with a pattern (see the file comment).
void ExpectLogMatches(const std::string& log, std::string pattern, const std::string& mapPath) {
    // The search starts again at the front after each replacement, so the loop ends only because a
    // map path does not itself contain "@MAP@".
    for (size_t at; (at = pattern.find("@MAP@")) != std::string::npos;) pattern.replace(at, 5, mapPath);
    // Starts with one empty segment, and each "..." line opens another. The pattern "a", "...",
    // "b" becomes the segments "a\n" and "b\n"; a pattern that ends in "..." gets an empty last
    // segment, which any log end satisfies.
    std::vector<std::string> segments(1);
    std::istringstream lines(pattern);
    for (std::string line; std::getline(lines, line);) {
        // Only a line that is exactly "..." is a gap; dots inside a longer line are literal text.
        // Every other line gets its line feed back, even a last one without it in the pattern
        // file, so the log must end that line too.
        if (line == "...") segments.emplace_back();
        else segments.back() += line + "\n";
    }
    // Without a gap there is nothing to search for, and the whole log must equal the pattern.
    if (segments.size() == 1) {
        EXPECT_EQ(log, segments[0]);
        return;
    }
    // A log shorter than the first segment also compares unequal here. ASSERT returns from this
    // helper alone, so the calling test carries on after a mismatch.
    ASSERT_EQ(log.compare(0, segments.front().size(), segments.front()), 0)
        << "log does not start with:\n" << segments.front() << "\nlog:\n" << log.substr(0, 2000);
    size_t pos = segments.front().size();
    // The middle segments must follow one another without overlap, so each search starts where the
    // previous match ended. Taking the earliest match leaves the most room for later segments. The
    // last segment is left out because it is tied to the end of the log.
    for (size_t i = 1; i + 1 < segments.size(); ++i) {
        const size_t found = log.find(segments[i], pos);
        ASSERT_NE(found, std::string::npos) << "not found in order:\n" << segments[i];
        pos = found + segments[i].size();
    }
    const std::string& last = segments.back();
    // Checked before the subtraction below, which would wrap around for a log shorter than the
    // segment. Counting from pos also stops the end segment from reusing text that an earlier
    // segment has already matched.
    ASSERT_GE(log.size(), pos + last.size()) << "log ends too early for:\n" << last;
    EXPECT_EQ(log.compare(log.size() - last.size(), last.size(), last), 0) << "log does not end with:\n" << last;
}

// Encodes the five record lists into one byte vector, so that a test can compare a whole valuation
// before and after a failed merge with a single ==. A change in a field that no test names is then
// caught as well.
std::vector<unsigned char> Image(const PValuationData& d) {
    const PDataRecordList* const order[] = {&d.Properties(), &d.Leases(), &d.Tenants(), &d.Captypes(), &d.Costs()};
    return EncodeValuation(order);
}

// Works for all five lists because the name sits at offset 0 with size 64 in each kind of record
// used here. The reference is to the record in the list itself, so fields set through it
// afterwards belong to the valuation.
PDataRecord& Add(PDataRecordList& list, const std::string& name) {
    PDataRecord* r = list.Append(list.NewRecord());
    r->SetText(0, 64, name);
    return *r;
}

// Keeps the list order, so comparing the result checks where records stand as well as which ones
// are left.
std::vector<std::string> Names(const PDataRecordList& list) {
    std::vector<std::string> names;
    for (const auto& r : list) names.push_back(r->Text(0, 64));
    return names;
}

// The comparison is case-sensitive, unlike the map syntax, so tests must spell an entry as the
// table does, such as "prPostcode" but "TRNOTE". An unknown entry records a failure and returns
// the first entry, since a reference has to refer to something.
const PMergeEntry& Entry(const PMergeImport& m, const char* table, const char* name) {
    const PMergeTable* t = m.FindTable(table);
    for (const auto& e : t->entries)
        if (e.name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return t->entries[0];
}

// A fresh folder per test, a destination and a source valuation, each with
// its Property record.
class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test programs that run at the same time out of
        // each other's folders. Leftovers of an earlier run under the same name are removed next,
        // so a test can rely on there being no log yet.
        dir = (fs::temp_directory_path() / ("kelvo_merge_" + std::to_string(::getpid()) + "_" + info->name())).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Must come before any merge, because otherwise "merge.log" would go to the shared
        // temporary folder.
        merge.SetLogFolder(dir);
        // The two Property records differ in every field set on both sides, so a kept value can be
        // told from a copied one. Only the destination has a postcode, which shows what an empty
        // source text does, and the source's negative area type checks that 2-byte values keep
        // their sign.
        PDataRecord& dp = Add(dest.Properties(), "Dest House");
        dp.SetText(prop::Number, prop::NumberSize, "D-1");
        dp.SetLong(prop::ValuationDate, 20230101);
        dp.SetText(prop::Postcode, prop::PostcodeSize, "AB1 2CD");
        dp.SetDouble(prop::SinkingFund, 2.5);
        dp.SetShort(prop::AreaType, 7);
        PDataRecord& sp = Add(source.Properties(), "Src House");
        sp.SetText(prop::Number, prop::NumberSize, "S-9");
        sp.SetLong(prop::ValuationDate, 20240101);
        sp.SetDouble(prop::SinkingFund, 3.0);
        sp.SetShort(prop::AreaType, -2);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the source as it stands at the time of the call, so a test must fill all its source
    // records first. EXPECT is used because ASSERT cannot be used in a function that returns a
    // value.
    std::string SourcePath() {
        const std::string path = dir + "/source.val";
        EXPECT_TRUE(source.Save(path));
        return path;
    }
    // Each call overwrites the same "merge.map", so a path from an earlier call then leads to the
    // newer text.
    std::string MapFromText(const std::string& text) {
        const std::string path = dir + "/merge.map";
        WriteText(path, text);
        return path;
    }
    // Also serves tests that merge with a PMergeImport of their own: once that object has the same
    // log folder, both have the same log path.
    std::string Log() { return ReadText(merge.LogPath()); }
    PDataRecord& DestProperty() { return *dest.PropertyRecord(); }

    std::string dir;
    // Actions, keys and delete flags stay in this object from one merge to the next. Tests that
    // run several different maps therefore create a new object for each case.
    PMergeImport merge;
    PValuationData dest{nullptr};
    PValuationData source{nullptr};
};

// ---------------------------------------------------------------------------
// The merge tables.

TEST(MergeTables, InitialStateAndLayout) {
    // No map has been read yet, so the checks below see the built-in state: the default key,
    // deletion switched on, and OVERWRITE for everything but the protected entries.
    PMergeImport m;
    struct Expect {
        const char* name;
        uint16_t kind;
        size_t entries;  // counted by hand from the table lists
        const char* key;
    } expect[] = {
        {"PROPERTY", 0, 83, "PRNAME"}, {"TENANT", 1, 208, "TRNAME"}, {"HEADLEASE", 3, 47, "LNAME"},
        {"COST", 5, 13, "CNAME"},      {"CAPTYPE", 2, 13, "ACNAME"},
    };
    // An ASSERT, since the loop below indexes five tables and must not run with fewer.
    ASSERT_EQ(m.Tables().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const PMergeTable& t = m.Tables()[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.name, expect[i].name);  // also the merge order
        EXPECT_EQ(t.kind, expect[i].kind);
        EXPECT_EQ(t.entries.size(), expect[i].entries);
        // The key is stored as an index into the table's own entries, not as a name.
        EXPECT_EQ(t.entries[t.key].name, expect[i].key);
        EXPECT_TRUE(t.deleteFlag);
        // Every entry lies inside the record and no two entries overlap.
        std::vector<std::pair<size_t, size_t>> spans;
        for (const auto& e : t.entries) {
            EXPECT_LE(e.offset + e.size, t.dataSize) << e.name;
            spans.emplace_back(e.offset, e.offset + e.size);
            // Over all five tables these are the only two protected names. Testing for equality,
            // and not just for these two, also catches an entry that is protected by mistake.
            const bool prot = e.name == "PRNAME" || e.name == "PRNUMBER";
            EXPECT_EQ(e.protect, prot) << e.name;
            EXPECT_EQ(e.action, prot ? PMergeAction::PROTECT : PMergeAction::OVERWRITE) << e.name;
        }
        // Once the spans are sorted by start, comparing neighbours is enough to rule out any
        // overlap. Ends are exclusive: an entry at 0 to 64 followed by one at 64 to 66 passes
        // because 64 <= 64.
        std::sort(spans.begin(), spans.end());
        for (size_t k = 1; k < spans.size(); ++k) EXPECT_LE(spans[k - 1].second, spans[k].first);
    }
    // Offsets and sizes from the record layouts, spot-checked by hand.
    struct Spot {
        const char* table;
        const char* name;
        // In the rows below an M_INT takes 2 bytes, an M_LONG 4 and an M_DOUBLE 8, while an
        // M_STRING has the size of its own field, for example 32 or 2048.
        size_t offset, size;
        PMergeType type;
    } spots[] = {
        {"PROPERTY", "prSpareString3", 5444, 32, M_STRING}, {"PROPERTY", "prSpareLong5", 5606, 4, M_LONG},
        {"PROPERTY", "prVATElected", 1234, 2, M_INT},       {"PROPERTY", "prExitMethod", 1324, 2, M_INT},
        {"PROPERTY", "PRPURCHAMOUNT4", 3668, 8, M_DOUBLE},  {"PROPERTY", "prNotes", 1366, 2048, M_STRING},
        {"TENANT", "TRFREQUENCY", 654, 2, M_INT},           {"TENANT", "TRERV29", 3938, 8, M_DOUBLE},  // 3706 + 8*29
        {"TENANT", "TRAMOUNT9", 594, 32, M_STRING},         {"TENANT", "trSpareString2", 4318, 32, M_STRING},
        {"HEADLEASE", "lOptions", 66, 2, M_INT},            {"HEADLEASE", "LHEADRENTSTR10", 554, 32, M_STRING},
        {"HEADLEASE", "LHEADDATE10", 214, 4, M_LONG},       {"HEADLEASE", "lSpareDouble2", 726, 8, M_DOUBLE},
        {"COST", "cSpareInt2", 126, 2, M_INT},              {"COST", "cSpareString2", 180, 32, M_STRING},
        {"CAPTYPE", "ACDUALRATEONCORE", 268, 2, M_INT},     {"CAPTYPE", "ACSPAREDOUBLE2", 282, 8, M_DOUBLE},
    };
    for (const auto& s : spots) {
        const PMergeEntry& e = Entry(m, s.table, s.name);
        EXPECT_EQ(e.offset, s.offset) << s.name;
        EXPECT_EQ(e.size, s.size) << s.name;
        EXPECT_EQ(e.type, s.type) << s.name;
    }
}

// ---------------------------------------------------------------------------
// The map syntax.

TEST(MergeMap, LinesAndCodes) {
    // With "TRNOTE" in front and "APPEND" behind, the line has 312 characters and the action
    // starts after the first 306, well past 254. If the rest were taken as a new line, APPEND
    // would be looked up as a field and give kMapUnknownField; the cases expect kMapOk, and
    // kMapUnknownAction for the misspelt word.
    const std::string longBlanks(300, ' ');
    struct Case {
        const char* what;
        std::string text;
        // The codes separate similar mistakes: a KEY line with no current table gives
        // kMapUnknownField, whereas an ordinary field line there gives kMapFieldBeforeRecord.
        int code;
        // Looks at the tables after reading; null where the return code is all that matters.
        std::function<void(const PMergeImport&)> check;
    } cases[] = {
        {"empty file", "", kMapOk, [](const PMergeImport& m) { EXPECT_EQ(m.CurrentTable(), nullptr); }},
        {"no complete line", "RECORD TENANT MERGE", kMapOk,
         [](const PMergeImport& m) {
             // The text has no line feed, so its only line is dropped and neither the current
             // table nor any action changes.
             EXPECT_EQ(m.CurrentTable(), nullptr);
             EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::OVERWRITE);
         }},
        {"comments and blank lines", "; only a comment\n\n \t \n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(m.CurrentTable(), nullptr); }},
        {"record line in lower case", "record tenant merge nodelete\n", kMapOk,
         [](const PMergeImport& m) {
             // Record names, actions and NODELETE are recognised in any case, while the table
             // keeps its own spelling.
             EXPECT_EQ(m.CurrentTable()->name, "TENANT");
             EXPECT_FALSE(m.CurrentTable()->deleteFlag);
             for (const auto& e : m.CurrentTable()->entries) EXPECT_EQ(e.action, PMergeAction::MERGE) << e.name;
             // NODELETE applies to the table on its own record line and to no other.
             EXPECT_TRUE(m.FindTable("COST")->deleteFlag);
         }},
        {"record-wide action keeps protected entries", "RECORD PROPERTY CLEAR\n", kMapOk,
         [](const PMergeImport& m) {
             // An action on the record line is given to each entry except those marked protect, so
             // even CLEAR cannot reach the property's name.
             EXPECT_EQ(Entry(m, "PROPERTY", "PRNAME").action, PMergeAction::PROTECT);
             EXPECT_EQ(Entry(m, "PROPERTY", "prPostcode").action, PMergeAction::CLEAR);
         }},
        {"other words on a record line are ignored", "RECORD TENANT INSERT APPEND FOO\n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::OVERWRITE); }},
        {"key, the last one winning", "RECORD COST\nKEY CNAME cAction\n", kMapOk,
         [](const PMergeImport& m) {
             // Both words are valid entries of COST and are applied in turn, so cAction replaces
             // CNAME as the key.
             const PMergeTable* t = m.FindTable("COST");
             EXPECT_EQ(t->entries[t->key].name, "cAction");
         }},
        {"field action, the last one winning", "RECORD TENANT\ntrnote merge insert\n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::INSERT); }},
        {"protected entry's words are not checked", "RECORD PROPERTY\nPRNAME OVERWRITE BOGUS\n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "PROPERTY", "PRNAME").action, PMergeAction::PROTECT); }},
        {"comment cuts the line", "RECORD TENANT ; COST\nTRNOTE CLEAR;APPEND\n", kMapOk,
         [](const PMergeImport& m) {
             EXPECT_EQ(m.CurrentTable()->name, "TENANT");
             // The comment starts at the first semicolon, even with no blank before it. Read as
             // one word, "CLEAR;APPEND" would be an unknown action, and read as two words it would
             // leave APPEND.
             EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::CLEAR);
         }},
        {"CR LF line ends", "RECORD TENANT\r\nTRNOTE APPEND\r\n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::APPEND); }},
        {"last line without line feed is not read", "RECORD TENANT\nTRNOTE APPEND", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::OVERWRITE); }},
        {"byte 0xFF ends the file", "RECORD TENANT\nTRNOTE APPEND\n\xFFTRBOGUS X\n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::APPEND); }},
        {"line longer than 254 characters", "RECORD TENANT\nTRNOTE" + longBlanks + "APPEND\n", kMapOk,
         [](const PMergeImport& m) { EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::APPEND); }},
        {"long line with a bad word", "RECORD TENANT\nTRNOTE" + longBlanks + "APPEN\n", kMapUnknownAction, nullptr},
        {"unknown field", "RECORD TENANT\nTRBOGUS CLEAR\nTRNOTE CLEAR\n", kMapUnknownField,
         [](const PMergeImport& m) {  // reading stopped at the error
             EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::OVERWRITE);
         }},
        {"field of another table", "RECORD COST\nTRNOTE CLEAR\n", kMapUnknownField, nullptr},
        {"key without a current table", "KEY CNAME\n", kMapUnknownField, nullptr},
        {"unknown key", "RECORD TENANT\nKEY CNAME\n", kMapUnknownField, nullptr},
        {"unknown record", "RECORD TENANTS\n", kMapUnknownRecord, nullptr},
        {"record without a name", "RECORD\n", kMapUnknownRecord, nullptr},
        {"field before any record line", "TENANT MERGE\n", kMapFieldBeforeRecord, nullptr},
        {"unknown action word", "RECORD TENANT\nTRNOTE MERGE KEEP\n", kMapUnknownAction,
         [](const PMergeImport& m) {  // words before the bad one took effect
             EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::MERGE);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, because the current table and the actions would otherwise
        // carry over and hide an error such as a missing RECORD line.
        PMergeImport m;
        EXPECT_EQ(m.ReadMapText(c.text), c.code);
        if (c.check) c.check(m);
    }
}

TEST(MergeMap, StateCarriesOverFromOneMapToTheNext) {
    PMergeImport m;
    ASSERT_EQ(m.ReadMapText("RECORD TENANT NODELETE\nTRNOTE APPEND\n"), kMapOk);
    // No RECORD line: the current table is still TENANT.
    ASSERT_EQ(m.ReadMapText("TRREMARKS CLEAR\n"), kMapOk);
    // The second map changes only the field it names; the APPEND that the first map gave to TRNOTE
    // is still there.
    EXPECT_EQ(Entry(m, "TENANT", "TRREMARKS").action, PMergeAction::CLEAR);
    EXPECT_EQ(Entry(m, "TENANT", "TRNOTE").action, PMergeAction::APPEND);
    // A RECORD line without NODELETE does not set the flag again.
    ASSERT_EQ(m.ReadMapText("RECORD TENANT\n"), kMapOk);
    EXPECT_FALSE(m.FindTable("TENANT")->deleteFlag);
    // A missing map file changes nothing.
    EXPECT_EQ(m.ReadMapFile("/nonexistent/merge.map"), kMapCannotOpen);
    EXPECT_EQ(Entry(m, "TENANT", "TRREMARKS").action, PMergeAction::CLEAR);
    // An empty path is reported in the same way as a file that does not exist.
    EXPECT_EQ(m.ReadMapFile(""), kMapCannotOpen);
}

// ---------------------------------------------------------------------------
// Field actions on a matched tenant, one map line at a time.

TEST_F(MergeTest, EachActionOnTextAndNumbers) {
    struct Case {
        const char* line;  // map line after "RECORD TENANT PROTECT"
        // Fills the two tenants before the source is saved and merged; fields left alone stay
        // empty or 0 on both sides.
        std::function<void(PDataRecord&, PDataRecord&)> set;  // (dest, source)
        std::function<void(const PDataRecord&)> check;
        // Text that must occur in the log, null where the record check is enough. Texts are logged
        // as they are, doubles with six decimals and integers plain, with both sides shown before
        // and after the action.
        const char* log;  // by hand
    } cases[] = {
        {"TRREMARKS OVERWRITE",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, "old"); s.SetText(ten::Remarks, 80, "new"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), "new"); },
         "Field TRREMARKS OVERWRITE\n\tBefore merge  Source [new] | Dest [old]\n\tAfter merge   Source [new] | Dest [new]\n"},
        {"TRREMARKS MERGE",  // empty source: unchanged
         [](PDataRecord& d, PDataRecord&) { d.SetText(ten::Remarks, 80, "old"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), "old"); },
         "Field TRREMARKS MERGE\n\tBefore merge  Source [] | Dest [old]\n\tAfter merge   Source [] | Dest [old]\n"},
        {"TRREMARKS MERGE",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, "old"); s.SetText(ten::Remarks, 80, "new"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), "new"); }, nullptr},
        {"TRREMARKS PROTECT",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, "old"); s.SetText(ten::Remarks, 80, "new"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), "old"); },
         "Field TRREMARKS PROTECT\n\tBefore merge  Source [new] | Dest [old]\n\tAfter merge   Source [new] | Dest [old]\n"},
        {"TRREMARKS CLEAR",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, "old"); s.SetText(ten::Remarks, 80, "new"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), ""); },
         "Field TRREMARKS CLEAR\n\tBefore merge  Source [new] | Dest [old]\n\tAfter merge   Source [new] | Dest []\n"},
        {"TRREMARKS INSERT",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, "old"); s.SetText(ten::Remarks, 80, "new"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), "newold"); },
         "Field TRREMARKS INSERT\n\tBefore merge  Source [new] | Dest [old]\n\tAfter merge   Source [new] | Dest [newold]\n"},
        // Source and destination together exactly fill the size (80): no mark,
        // the destination keeps the first 79 characters.
        {"TRREMARKS INSERT",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, std::string(40, 'd')); s.SetText(ten::Remarks, 80, std::string(40, 's')); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), std::string(40, 's') + std::string(39, 'd')); },
         nullptr},
        // One more character exceeds it: cut to 80 - 13 = 67, then "MISSING DATA".
        {"TRREMARKS INSERT",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, std::string(40, 'd')); s.SetText(ten::Remarks, 80, std::string(41, 's')); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), std::string(41, 's') + std::string(26, 'd') + "MISSING DATA"); },
         nullptr},
        {"TRREMARKS APPEND",
         [](PDataRecord& d, PDataRecord& s) { d.SetText(ten::Remarks, 80, "old"); s.SetText(ten::Remarks, 80, "new"); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Text(ten::Remarks, 80), "oldnew"); },
         "Field TRREMARKS APPEND\n\tBefore merge  Source [new] | Dest [old]\n\tAfter merge   Source [new] | Dest [oldnew]\n"},
        {"TRCURRENTRENT OVERWRITE",
         [](PDataRecord& d, PDataRecord& s) { d.SetDouble(ten::CurrentRent, 1500.5); s.SetDouble(ten::CurrentRent, -2.25); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Double(ten::CurrentRent), -2.25); },
         "Field TRCURRENTRENT OVERWRITE\n\tBefore merge  Source [-2.250000] | Dest [1500.500000]\n"
         "\tAfter merge   Source [-2.250000] | Dest [-2.250000]\n"},
        {"TRCURRENTRENT MERGE",  // source 0: unchanged
         [](PDataRecord& d, PDataRecord&) { d.SetDouble(ten::CurrentRent, 1500.5); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Double(ten::CurrentRent), 1500.5); },
         "Field TRCURRENTRENT MERGE\n\tBefore merge  Source [0.000000] | Dest [1500.500000]\n"
         "\tAfter merge   Source [0.000000] | Dest [1500.500000]\n"},
        {"TRCURRENTRENT MERGE",
         [](PDataRecord& d, PDataRecord& s) { d.SetDouble(ten::CurrentRent, 1500.5); s.SetDouble(ten::CurrentRent, 99); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Double(ten::CurrentRent), 99.0); }, nullptr},
        {"TRCURRENTRENT CLEAR",
         [](PDataRecord& d, PDataRecord& s) { d.SetDouble(ten::CurrentRent, 1500.5); s.SetDouble(ten::CurrentRent, 99); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Double(ten::CurrentRent), 0.0); }, nullptr},
        {"TRCURRENTRENT INSERT",  // numbers: unchanged
         [](PDataRecord& d, PDataRecord& s) { d.SetDouble(ten::CurrentRent, 1500.5); s.SetDouble(ten::CurrentRent, 99); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Double(ten::CurrentRent), 1500.5); }, nullptr},
        {"TRCURRENTRENT APPEND",
         [](PDataRecord& d, PDataRecord& s) { d.SetDouble(ten::CurrentRent, 1500.5); s.SetDouble(ten::CurrentRent, 99); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Double(ten::CurrentRent), 1500.5); }, nullptr},
        // A 2-byte field moves 2 bytes: the lease expiry date right after it stays.
        {"TRFREQUENCY OVERWRITE",
         [](PDataRecord& d, PDataRecord& s) {
             // The frequency takes bytes 654 and 655 and the date begins at 656. The two dates
             // differ, so a copy of 4 bytes in place of 2 would pull in half of the source's date
             // and fail the check.
             d.SetShort(ten::Frequency, 5); d.SetLong(ten::LeaseExpiryDate, 20300101);
             s.SetShort(ten::Frequency, -3); s.SetLong(ten::LeaseExpiryDate, 20990101);
         },
         [](const PDataRecord& d) {
             EXPECT_EQ(d.Short(ten::Frequency), -3);
             EXPECT_EQ(d.Long(ten::LeaseExpiryDate), 20300101);
         },
         "Field TRFREQUENCY OVERWRITE\n\tBefore merge  Source [-3] | Dest [5]\n\tAfter merge   Source [-3] | Dest [-3]\n"},
        {"TRLEXPDATE MERGE",
         [](PDataRecord& d, PDataRecord& s) { d.SetLong(ten::LeaseExpiryDate, 20300101); s.SetLong(ten::LeaseExpiryDate, 20990101); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Long(ten::LeaseExpiryDate), 20990101); },
         "Field TRLEXPDATE MERGE\n\tBefore merge  Source [20990101] | Dest [20300101]\n"
         "\tAfter merge   Source [20990101] | Dest [20990101]\n"},
        {"TRLEXPDATE CLEAR",
         [](PDataRecord& d, PDataRecord&) { d.SetLong(ten::LeaseExpiryDate, 20300101); },
         [](const PDataRecord& d) { EXPECT_EQ(d.Long(ten::LeaseExpiryDate), 0); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // New valuations for each case, so that no value from the case before can satisfy a check.
        PValuationData d(nullptr), s(nullptr);
        Add(d.Properties(), "P");
        // Needed even though only tenants are tested: a source file without a Property record does
        // not load.
        Add(s.Properties(), "P");
        PDataRecord& dt = Add(d.Tenants(), "Bravo");
        // The same name on both sides, because TENANT is keyed by TRNAME by default. Without a
        // match the destination tenant would be deleted and the source's appended, and no field
        // action would run.
        PDataRecord& st = Add(s.Tenants(), "Bravo");
        c.set(dt, st);
        const std::string src = dir + "/s.val";
        ASSERT_TRUE(s.Save(src));
        PMergeImport m;
        m.SetLogFolder(dir);
        // The record line first sets every tenant field to PROTECT, then the case's line changes
        // one of them, so any other field that moves is an error.
        ASSERT_TRUE(m.Merge(d, src, MapFromText(std::string("RECORD TENANT PROTECT\n") + c.line + "\n")));
        // One record means that the pair was matched. An ASSERT, because the next line reads
        // record 0.
        ASSERT_EQ(d.Tenants().Count(), 1);
        c.check(*d.Tenants().Record(0));
        if (c.log) {
            EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
        }
    }
}

TEST_F(MergeTest, InsertMarksMissingDataAndAppendKeepsTheFieldSize) {
    // prNotes1 (size 64) INSERT: 40 + 40 characters exceed 64, so the text is
    // cut to 64 - 13 = 51 characters and "MISSING DATA" follows (63 in all).
    const std::string src40(40, 's'), dst40(40, 'd');
    source.PropertyRecord()->SetText(prop::NotesLine(0), 64, src40);
    DestProperty().SetText(prop::NotesLine(0), 64, dst40);
    // TRNOTE (size 1024) APPEND: the 1000-character note is cleaned first (one
    // line kept, a line feed added: 1001), then the source note follows and
    // the whole is kept to 1023 characters.
    Add(dest.Tenants(), "Bravo").SetText(ten::Note, ten::NoteSize, std::string(1000, 'x'));
    Add(source.Tenants(), "Bravo").SetText(ten::Note, ten::NoteSize, std::string(100, 'y'));
    // Both lines take effect in one merge, since each RECORD line switches the current table for
    // the field lines after it.
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), MapFromText("RECORD PROPERTY\nprNotes1 INSERT\nRECORD TENANT\nTRNOTE APPEND\n")));

    const std::string notes1 = DestProperty().Text(prop::NotesLine(0), 64);
    EXPECT_EQ(notes1, std::string(40, 's') + std::string(11, 'd') + "MISSING DATA");
    EXPECT_EQ(notes1.size(), 63u);
    const std::string note = dest.Tenants().Record(0)->Text(ten::Note, ten::NoteSize);
    // The cleaned note takes 1001 of the 1023 characters, so 22 of the source's 100 fit. Unlike
    // INSERT, APPEND cuts without leaving a "MISSING DATA" mark.
    EXPECT_EQ(note, std::string(1000, 'x') + "\n" + std::string(22, 'y'));
    EXPECT_EQ(note.size(), 1023u);
}

// ---------------------------------------------------------------------------
// Whole merges under fixture maps, with their logs.

TEST_F(MergeTest, KeyedTenantsDeleteUnmatchedAndAppendNewOnes) {
    struct T {
        const char* name;
        const char* number;
        const char* remarks;
        double rent;
    };
    // Bravo is the only name that the source has too, so this one list covers a match at an inner
    // position and deletions on both sides of it.
    for (T t : {T{"Alpha", "T1", "a-old", 5000}, T{"Bravo", "T2", "b-old", 10000}, T{"Charlie", "T3", "", 0},
                T{"Delta", "T4", "", 0}}) {
        PDataRecord& r = Add(dest.Tenants(), t.name);
        r.SetText(ten::Number, 16, t.number);
        r.SetText(ten::Remarks, 80, t.remarks);
        r.SetDouble(ten::CurrentRent, t.rent);
    }
    PDataRecord& sb = Add(source.Tenants(), "Bravo");
    // Differs from the destination's "T2" so that a number copied by mistake would show.
    sb.SetText(ten::Number, 16, "S2");
    sb.SetText(ten::Remarks, 80, "b-new");
    sb.SetDouble(ten::CurrentRent, 12000);
    PDataRecord& se = Add(source.Tenants(), "Echo");
    se.Data()[64] = 0x5A;  // reserved bytes travel with an appended record
    se.Data()[4281] = 0x07;
    se.SetDouble(ten::GearedERV, 321.0);  // a field without a merge entry, copied whole

    const std::string map = FixtureDir() + "keys_delete.map";
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), map));

    // Alpha, Charlie and Delta are gone because the source lacks them. The matched record keeps
    // its place in the list, and the new one goes to the end.
    EXPECT_EQ(Names(dest.Tenants()), (std::vector<std::string>{"Bravo", "Echo"}));
    const PDataRecord& b = *dest.Tenants().Record(0);
    EXPECT_EQ(b.Text(ten::Remarks, 80), "b-new");
    EXPECT_EQ(b.Text(ten::Number, 16), "T2");         // protected by the record line
    EXPECT_EQ(b.Double(ten::CurrentRent), 10000.0);
    const PDataRecord& e = *dest.Tenants().Record(1);
    // An appended tenant is a copy of the complete source record and not of its merge entries one
    // by one, so bytes that no entry covers arrive as well.
    EXPECT_EQ(e.Data()[64], 0x5A);
    EXPECT_EQ(e.Data()[4281], 0x07);
    EXPECT_EQ(e.Double(ten::GearedERV), 321.0);
    EXPECT_EQ(e.Size(), ten::kSize + 8);
    // The Property record merges whatever its name; PRNAME and PRNUMBER stay.
    ASSERT_EQ(dest.Properties().Count(), 1);
    EXPECT_EQ(DestProperty().Text(prop::Name, 64), "Dest House");
    EXPECT_EQ(DestProperty().Text(prop::Number, 16), "D-1");
    EXPECT_EQ(DestProperty().Long(prop::ValuationDate), 20240101);
    // The source never set a postcode, so "AB1 2CD" gives way to an empty text; under MERGE an
    // empty source would have left it alone.
    EXPECT_EQ(DestProperty().Text(prop::Postcode, 32), "");
    EXPECT_EQ(DestProperty().Short(prop::AreaType), -2);
    ExpectLogMatches(Log(), ReadText(FixtureDir() + "keys_delete.log"), map);
}

TEST_F(MergeTest, NoDeleteKeepsTenantsTheSourceLacks) {
    Add(dest.Tenants(), "Alpha");
    Add(dest.Tenants(), "Bravo").SetText(ten::Remarks, 80, "b-old");
    Add(source.Tenants(), "Bravo").SetText(ten::Remarks, 80, "b-new");
    Add(source.Tenants(), "Echo");
    const std::string map = FixtureDir() + "nodelete.map";
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), map));
    // Alpha has no partner in the source but stays in first place, while Bravo is still merged and
    // Echo still appended: NODELETE switches off the deletion and nothing else.
    EXPECT_EQ(Names(dest.Tenants()), (std::vector<std::string>{"Alpha", "Bravo", "Echo"}));
    EXPECT_EQ(dest.Tenants().Record(1)->Text(ten::Remarks, 80), "b-new");
    ExpectLogMatches(Log(), ReadText(FixtureDir() + "nodelete.log"), map);
}

// The source cost shares its action text with "Rates" but has a name that neither destination cost
// has, so a match can come only from the key named in the map.
TEST_F(MergeTest, CostsKeyedByActionText) {
    PDataRecord& fees = Add(dest.Costs(), "Fees");
    fees.SetText(cost::Action, 32, "A1");
    fees.SetDouble(cost::Amount, 100);
    fees.SetShort(cost::Type, 1);
    PDataRecord& rates = Add(dest.Costs(), "Rates");
    rates.SetText(cost::Action, 32, "A2");
    rates.SetDouble(cost::Amount, 200);
    rates.SetShort(cost::Type, 2);
    PDataRecord& s = Add(source.Costs(), "Fees renamed");
    s.SetText(cost::Action, 32, "A2");
    s.SetDouble(cost::Amount, 250);
    s.SetShort(cost::Type, 3);
    const std::string map = FixtureDir() + "cost_by_action.map";
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), map));
    // "Fees" (A1) is not in the source by action and goes; "Rates" (A2) takes
    // the source's fields, its name included.
    ASSERT_EQ(dest.Costs().Count(), 1);
    const PDataRecord& c = *dest.Costs().Record(0);
    EXPECT_EQ(c.Text(cost::Name, 64), "Fees renamed");
    EXPECT_EQ(c.Double(cost::Amount), 250.0);
    EXPECT_EQ(c.Short(cost::Type), 3);
    // Keyed by name, both costs would be deleted and the source's appended, which leaves the same
    // fields in one record. The log is what tells the two courses apart.
    ExpectLogMatches(Log(), ReadText(FixtureDir() + "cost_by_action.log"), map);
}

TEST_F(MergeTest, ProtectedNameAndNumberNeverChange) {
    DestProperty().SetDouble(prop::GrowthRate(2, 5), 4.5);
    // The destination holds "AB1 2CD", so an empty result below can come neither from keeping the
    // old postcode nor from copying this one.
    source.PropertyRecord()->SetText(prop::Postcode, 32, "ZZ9");
    const std::string map = FixtureDir() + "protected.map";
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), map));
    EXPECT_EQ(DestProperty().Text(prop::Name, 64), "Dest House");
    EXPECT_EQ(DestProperty().Text(prop::Number, 16), "D-1");
    EXPECT_EQ(DestProperty().Text(prop::Postcode, 32), "");  // CLEAR
    // CLEAR gives 0 whatever the two sides hold, here 2.5 in the destination and 3.0 in the
    // source.
    EXPECT_EQ(DestProperty().Double(prop::SinkingFund), 0.0);
    EXPECT_EQ(DestProperty().Double(prop::GrowthRate(2, 5)), 0.0);  // prSingleGrowthRate CLEAR clears the table
    ExpectLogMatches(Log(), ReadText(FixtureDir() + "protected.log"), map);
}

// The growth table has no action of its own, so the action of prSingleGrowthRate decides.
// OVERWRITE copies the table, CLEAR zeroes it and the other actions leave it alone.
TEST_F(MergeTest, GrowthTableFollowsTheSingleGrowthRateAction) {
    struct Case {
        const char* action;
        // The destination never sets the reserved element, so 9.0 can only have come from the
        // source and 0.0 is also its untouched value.
        double year3col5, inflation6, reserved;  // expected destination values
    } cases[] = {
        {"OVERWRITE", 7.0, 2.0, 9.0},  // all 120 values copied, reserved elements included
        {"CLEAR", 0.0, 0.0, 0.0},
        {"MERGE", 4.5, 3.0, 0.0},      // any other action leaves the table
        {"PROTECT", 4.5, 3.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        PValuationData d(nullptr), s(nullptr);
        PDataRecord& dp = Add(d.Properties(), "P");
        PDataRecord& sp = Add(s.Properties(), "P");
        dp.SetDouble(prop::GrowthRate(2, 5), 4.5);
        dp.SetDouble(prop::InflationYear(5), 3.0);
        sp.SetDouble(prop::GrowthRate(2, 5), 7.0);
        sp.SetDouble(prop::InflationYear(5), 2.0);
        // 4420 + 800 + 152 = 5372. With 120 doubles the table takes 960 bytes from 4420 to 5380,
        // so this is its last element, and a copy that stopped one value short would miss it.
        sp.SetDouble(4420 + 160 * 5 + 8 * 19, 9.0);  // element 19 of year block 6
        // Not 0, so MERGE does copy the single rate itself; the MERGE row shows that the table
        // stays as it was even then.
        sp.SetDouble(prop::SingleGrowthRate, 1.0);
        const std::string src = dir + "/s.val";
        ASSERT_TRUE(s.Save(src));
        PMergeImport m;
        m.SetLogFolder(dir);
        ASSERT_TRUE(m.Merge(d, src, MapFromText(std::string("RECORD PROPERTY\nprSingleGrowthRate ") + c.action + "\n")));
        // dp was obtained before the merge and is still valid, because the Property record is
        // changed in place and not replaced.
        EXPECT_EQ(dp.Double(prop::GrowthRate(2, 5)), c.year3col5);
        EXPECT_EQ(dp.Double(prop::InflationYear(5)), c.inflation6);
        EXPECT_EQ(dp.Double(4420 + 160 * 5 + 8 * 19), c.reserved);
    }
}

// A line of the note is dropped if it contains "break" or "option" in any case, or if it is blank,
// and each line that stays ends in a line feed. PROTECT keeps the source's note out, so the result
// shows the cleaning alone.
TEST_F(MergeTest, NotesLoseOptionAndBreakLines) {
    Add(dest.Tenants(), "Bravo").SetText(ten::Note, ten::NoteSize,
                                         "Keep this\nBreak clause 2025\n\nrent OPTion\nlast line");
    Add(dest.Tenants(), "Kept").SetText(ten::Note, ten::NoteSize, "Two\nlines");
    Add(source.Tenants(), "Bravo").SetText(ten::Note, ten::NoteSize, "source break stays");
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), MapFromText("RECORD TENANT PROTECT NODELETE\n")));
    EXPECT_EQ(dest.Tenants().Record(0)->Text(ten::Note, ten::NoteSize), "Keep this\nlast line\n");
    // This tenant has no partner in the source, so cleaning covers the destination's tenants
    // whether they match or not. Nothing is removed here, but the last line still gains its line
    // feed.
    EXPECT_EQ(dest.Tenants().Record(1)->Text(ten::Note, ten::NoteSize), "Two\nlines\n");
}

// ---------------------------------------------------------------------------
// Failures leave the destination as it was.

TEST_F(MergeTest, MapErrorsFailAndChangeNothing) {
    const char* maps[] = {"err1_unknown_field.map", "err2_unknown_record.map", "err3_field_before_record.map",
                          "err4_unknown_action.map"};
    // The "break" line would disappear if the notes were cleaned before the map had been checked,
    // so it makes even that early change visible in the image.
    Add(dest.Tenants(), "Alpha").SetText(ten::Note, ten::NoteSize, "has a break clause\nkeep");
    Add(source.Tenants(), "Bravo");
    const std::string src = SourcePath();
    // Taken once for all the maps: each failed merge must leave the same bytes, so a change made
    // by one would also fail the maps after it.
    const auto before = Image(dest);
    for (const char* name : maps) {
        SCOPED_TRACE(name);
        // A map that fails keeps the effect of the lines before its error, so each map gets tables
        // of its own.
        PMergeImport m;
        m.SetLogFolder(dir);
        const std::string map = FixtureDir() + name;
        EXPECT_FALSE(m.Merge(dest, src, map));
        EXPECT_EQ(Image(dest), before);  // notes not cleaned, Alpha not deleted, Bravo not appended
        ExpectLogMatches(Log(), ReadText(FixtureDir() + "map_error.log"), map);
    }
}

TEST_F(MergeTest, SourceThatDoesNotLoadFailsWithoutLog) {
    Add(dest.Tenants(), "Alpha").SetText(ten::Note, ten::NoteSize, "an option line");
    const auto before = Image(dest);
    const std::string noProperty = dir + "/empty.val";
    WriteText(noProperty, std::string(136, '\0'));  // header only: no Property record
    // Three ways to have no source: a file that does not exist, a file that holds no record, and
    // an empty path. The map is the same one that other tests merge with, so the failure must come
    // from the source.
    for (const std::string& src : {dir + "/missing.val", noProperty, std::string()}) {
        EXPECT_FALSE(merge.Merge(dest, src, FixtureDir() + "nodelete.map"));
        EXPECT_EQ(Image(dest), before);
    }
    // The test folder starts out empty, so a log here would mean that one was opened before the
    // source had loaded.
    EXPECT_FALSE(fs::exists(merge.LogPath()));
}

// A map that cannot be opened does not stop the merge, in contrast to a map with an error in it;
// the actions, keys and delete flags already in the object are used.
TEST_F(MergeTest, MissingMapMergesWithTheTablesAsTheyAre) {
    Add(dest.Tenants(), "Alpha");
    Add(source.Tenants(), "Bravo");
    // Makes the earlier state visible: with the tables as first built, deletion would be on and
    // Alpha would be lost.
    ASSERT_EQ(merge.ReadMapText("RECORD TENANT NODELETE\n"), kMapOk);  // an earlier map
    const std::string map = dir + "/no-such.map";
    ASSERT_TRUE(merge.Merge(dest, SourcePath(), map));
    EXPECT_EQ(Names(dest.Tenants()), (std::vector<std::string>{"Alpha", "Bravo"}));
    ExpectLogMatches(Log(), ReadText(FixtureDir() + "missing_map.log"), map);
}

TEST_F(MergeTest, UnwritableLogFolderDoesNotStopTheMerge) {
    Add(source.Tenants(), "Bravo");
    const std::string src = SourcePath();
    // The parent folders do not exist either and are not created for the log, as the last check
    // confirms. The merge still returns true and appends Bravo.
    merge.SetLogFolder(dir + "/no/such/folder");
    EXPECT_TRUE(merge.Merge(dest, src, FixtureDir() + "nodelete.map"));
    EXPECT_EQ(Names(dest.Tenants()), (std::vector<std::string>{"Bravo"}));
    EXPECT_FALSE(fs::exists(merge.LogPath()));
}

// The path is worked out from the folder without writing anything. A slash at the end of the
// folder is not doubled, and an empty folder name brings the default back.
TEST(MergeLog, DefaultFolderIsTheTemporaryFolder) {
    PMergeImport m;
    EXPECT_EQ(m.LogPath(), (fs::temp_directory_path() / "merge.log").string());
    m.SetLogFolder("/some/folder/");
    EXPECT_EQ(m.LogPath(), "/some/folder/merge.log");
    m.SetLogFolder("");
    EXPECT_EQ(m.LogPath(), (fs::temp_directory_path() / "merge.log").string());
}

// ---------------------------------------------------------------------------
// The engine object's merge slot.

TEST_F(MergeTest, EngineSlotMergesThroughTheProcessTables) {
    PKelvoTessivar engine(nullptr);
    engine.NewValuation("");
    Add(engine.Data().Tenants(), "Alpha");
    Add(source.Tenants(), "Bravo");
    Add(source.Tenants(), "Charlie");
    const std::string src = SourcePath();
    // The engine merges through the one PMergeImport of the process and not through the fixture's
    // member. Giving both the same folder lets Log() read what the engine wrote.
    PMergeImport::Process().SetLogFolder(dir);
    // The calls go through the interface type, so they test the slot as a user of the interface
    // reaches it.
    PKelvoTessivarInterface& slots = engine;

    // A source that cannot be loaded and a null source path both return false, with a null map
    // path in each call. The record count below shows that the engine's valuation was left alone.
    EXPECT_FALSE(slots.MergeImport((dir + "/missing.val").c_str(), nullptr));
    EXPECT_FALSE(slots.MergeImport(nullptr, nullptr));
    EXPECT_EQ(engine.GetTable("Tenant")->RecordCount(), 1);

    const std::string map = dir + "/slot.map";
    // This line neither sets nor clears the delete flag, so Alpha is deleted only as long as
    // nothing has read a NODELETE for TENANT through Process() earlier in the same program.
    WriteText(map, "RECORD TENANT\n");
    ASSERT_TRUE(slots.MergeImport(src.c_str(), map.c_str()));
    PDataSet* tenants = engine.GetTable("Tenant");
    ASSERT_EQ(tenants->RecordCount(), 2);  // Alpha deleted, Bravo and Charlie appended
    tenants->First();
    EXPECT_STREQ(tenants->FieldByName("Name")->AsString(), "Bravo");
    EXPECT_NE(Log().find("Read map file " + map + " okay\n"), std::string::npos);
    // The shared object outlives this test while its folder is removed in TearDown, so the log
    // folder goes back to the default for whatever merges next.
    PMergeImport::Process().SetLogFolder("");
}

}  // namespace
