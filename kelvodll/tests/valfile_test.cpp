// The valuation file: byte layout of a saved valuation, the chunk rules on
// load (order, short, truncated, oversized, unknown, size 0 and 8 chunks),
// a file cut inside a chunk told from one of shorter records, load-then-save
// byte equality, and the safe save.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Kelvo.h"
#include "Records.h"
#include "SafeFile.h"
#include "ValFile.h"
#include "ValuationData.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

void Put16(Bytes& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8) b.push_back(v & 0xFF);
}

// A chunk with the given header and data bytes (data may differ from size - 8).
Bytes Chunk(unsigned kind, unsigned size, const Bytes& data, uint32_t flags = 0) {
    Bytes b;
    Put16(b, kind);
    Put16(b, size);
    Put32(b, flags);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// n data bytes whose values follow a pattern seeded by tag (never all zero).
Bytes Pattern(size_t n, unsigned tag) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + tag) % 251 + 1);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes Header(unsigned char fill = 0) { return Bytes(136, fill); }

Bytes ReadValBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteValBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class ValFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kelvo_valfile_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        SafeFile::TEST_FailAt(0);
        fs::remove_all(dir);
    }
    fs::path dir;
    PKelvoTessivar engine{nullptr};
    PValuationData& data = engine.Data();
};

int TodayByClock() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

TEST_F(ValFileTest, NewValuationFromDefaultsSavesTheSpecifiedBytes) {
    engine.NewValuation("");
    const fs::path file = dir / "new.val";
    ASSERT_TRUE(engine.SaveFile(file.c_str()));
    const Bytes got = ReadValBytes(file);
    ASSERT_EQ(got.size(), 5764u);  // 136 + 5628

    // Expected Property data, built from the documented offsets.
    Bytes prop(5620, 0);
    auto set16 = [&](size_t off, unsigned v) { prop[off] = v & 0xFF, prop[off + 1] = v >> 8; };
    const int today = TodayByClock();
    for (int i = 0; i < 4; ++i) prop[92 + i] = static_cast<unsigned char>(today >> (8 * i));
    set16(3718, 1);                                            // CapMethod
    for (int i = 0; i < 5; ++i) set16(3616 + 2 * i, 1);       // PurchType1..5
    const unsigned char v575[8] = {0, 0, 0, 0, 0, 0, 0x17, 0x40};  // 5.75 = 0x4017000000000000
    std::memcpy(&prop[3636], v575, 8);                         // PurchAmount1
    set16(1260, 10);                                           // DCFYears
    set16(1262, 3);                                            // DCFPeriod
    std::memcpy(&prop[1268], "(none)", 6);                     // DCFQmonths
    set16(1324, 2);                                            // ExitMethod
    set16(3720, 2);                                            // GrowthMethod
    const Bytes expect = Cat({Header(), Chunk(0, 5628, prop)});
    EXPECT_TRUE(got == expect);
}

// One file holding every case the reader must handle; saving it again gives
// exactly the bytes the rules imply.
TEST_F(ValFileTest, MixedShortTruncatedAndUnknownChunksRoundTrip) {
    const Bytes t1 = Pattern(4350, 1), t2 = Pattern(1000, 2), t3 = Pattern(100, 3);
    const Bytes p = Pattern(5000, 4), c = Pattern(358, 5), l = Pattern(810, 6);
    const Bytes cost = Pattern(212 + 12, 7);  // 12 surplus bytes beyond the Cost data
    const Bytes file = Cat({
        Header(0xAB),                          // header bytes are never read
        Chunk(1, 4358, t1, 7),                 // Tenant before the Property, flags kept
        Chunk(4, 20, Pattern(12, 8)),          // unknown kind: skipped, dropped on save
        Chunk(0, 5008, p),                     // short Property
        Chunk(1, 1008, t2),                    // short Tenant
        Chunk(2, 366, c),
        Chunk(5, 232, cost),                   // oversized Cost
        Chunk(77, 9, Pattern(1, 9)),           // unknown kind
        Chunk(3, 818, l),
        Chunk(1, 4358, t3),                    // cut by the end of the file
    });
    const fs::path in = dir / "mixed.val", out = dir / "saved.val";
    WriteValBytes(in, file);
    ASSERT_TRUE(engine.LoadFile(in.c_str()));
    EXPECT_EQ(data.Properties().Count(), 1);
    ASSERT_EQ(data.Tenants().Count(), 3);
    EXPECT_EQ(data.Captypes().Count(), 1);
    EXPECT_EQ(data.Leases().Count(), 1);
    EXPECT_EQ(data.Costs().Count(), 1);
    ASSERT_TRUE(engine.SaveFile(out.c_str()));

    Bytes t3Full = t3;
    t3Full.resize(4350, 0);  // the missing bytes stay zero
    const Bytes costKnown(cost.begin(), cost.begin() + 212);
    const Bytes expect = Cat({
        Header(),
        Chunk(0, 5008, p),       // keeps its short size
        Chunk(3, 818, l),
        Chunk(1, 4358, t1, 7),   // tenants in file order
        Chunk(1, 1008, t2),
        Chunk(1, 4358, t3Full),
        Chunk(2, 366, c),
        Chunk(5, 220, costKnown),  // surplus skipped, saved at the kind's size
    });
    const Bytes got = ReadValBytes(out);
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
}

TEST_F(ValFileTest, ShortRecordGrowsWhenAFieldBeyondItIsSet) {
    WriteValBytes(dir / "short.val", Cat({Header(), Chunk(0, 5008, Pattern(5000, 1))}));
    ASSERT_TRUE(engine.LoadFile((dir / "short.val").c_str()));
    PDataSet* property = engine.GetTable("Property");
    property->First();
    EXPECT_DOUBLE_EQ(property->FieldByName("NetSay")->AsFloat(), 0.0);  // beyond 5000: zero
    property->Edit();
    property->FieldByName("NetSay")->SetAsFloat(1250000.0);
    property->Post();
    ASSERT_TRUE(engine.SaveFile((dir / "out.val").c_str()));
    const Bytes got = ReadValBytes(dir / "out.val");
    ASSERT_EQ(got.size(), 136u + 5628u);
    EXPECT_EQ(got[138] | got[139] << 8, 5628);

    // Reloaded, the entered value is there.
    PKelvoTessivar again(nullptr);
    ASSERT_TRUE(again.LoadFile((dir / "out.val").c_str()));
    again.GetTable("Property")->First();
    EXPECT_DOUBLE_EQ(again.GetTable("Property")->FieldByName("NetSay")->AsFloat(), 1250000.0);
}

TEST_F(ValFileTest, ChunkScanRules) {
    const Bytes prop = Chunk(0, 5628, Pattern(5620, 1));
    auto tenant = [](unsigned tag) { return Chunk(1, 4358, Pattern(4350, tag)); };
    const Bytes captype = Chunk(2, 366, Pattern(358, 3)), cost = Chunk(5, 220, Pattern(212, 4));
    struct Case {
        const char* what;
        Bytes file;
        bool loads;
        int tenants, captypes, costs;
    } cases[] = {
        {"header only", Header(), false, 0, 0, 0},
        {"no property", Cat({Header(), tenant(1), captype}), false, 0, 0, 0},
        {"tenant of size 8 ends the tenant scan only",
         Cat({Header(), prop, tenant(1), Chunk(1, 8, {}), tenant(2), captype, cost}), true, 1, 1, 1},
        {"tenant of size 3 ends the tenant scan", Cat({Header(), prop, tenant(1), Chunk(1, 3, {}), tenant(2)}),
         true, 1, 0, 0},
        {"size 0 ends every scan", Cat({Header(), prop, tenant(1), Chunk(2, 0, {}), captype, cost}), true, 1, 0, 0},
        {"incomplete chunk header ends the scan", Cat({Header(), prop, tenant(1), Bytes{1, 0, 0x10}}), true, 1, 0, 0},
        {"property after the others", Cat({Header(), cost, tenant(1), tenant(2), captype, prop}), true, 2, 1, 1},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / "case.val";
        WriteValBytes(p, c.file);
        data.Clear();
        data.Tenants().Append(data.Tenants().NewRecord());  // must go whenever the file opens
        EXPECT_EQ(engine.LoadFile(p.c_str()), c.loads) << c.what;
        EXPECT_EQ(data.Properties().Count(), c.loads ? 1 : 0) << c.what;
        EXPECT_EQ(data.Tenants().Count(), c.tenants) << c.what;
        EXPECT_EQ(data.Captypes().Count(), c.captypes) << c.what;
        EXPECT_EQ(data.Costs().Count(), c.costs) << c.what;
    }
}

// A file whose end falls inside a chunk is damaged, and slot 71 names the
// kind of record it ends in; a file that ends after a whole chunk, however
// short its chunks (an older version's), reads as whole.
TEST_F(ValFileTest, EndInsideAChunkIsReportedWithItsKind) {
    const Bytes prop = Chunk(0, 5628, Pattern(5620, 1));
    const Bytes t1 = Chunk(1, 4358, Pattern(4350, 2)), t2 = Chunk(1, 4358, Pattern(4350, 3));
    const Bytes cost = Chunk(5, 220, Pattern(212, 4));
    const Bytes whole = Cat({Header(), prop, t1, t2, cost});
    const size_t t2At = 136 + 5628 + 4358, costAt = t2At + 4358;
    auto cut = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
    struct Case {
        const char* what;
        Bytes file;
        bool loads;
        int cutKind, tenants, costs;
    } cases[] = {
        {"whole", whole, true, kLoadWhole, 2, 1},
        {"older, shorter records", Cat({Header(), Chunk(0, 5008, Pattern(5000, 1)), Chunk(1, 1008, Pattern(1000, 2))}),
         true, kLoadWhole, 1, 0},
        {"just after a complete tenant", cut(costAt), true, kLoadWhole, 2, 0},
        {"inside a tenant's data", cut(t2At + 100), true, 1, 2, 0},
        {"inside a cost's data", cut(costAt + 8 + 211), true, 5, 2, 1},
        {"inside a cost's header", cut(costAt + 3), true, 5, 2, 0},
        {"one byte of a header", cut(costAt + 1), true, kLoadCutUnreadKind, 2, 0},
        {"inside the property's data", cut(136 + 9), true, 0, 0, 0},
        {"inside the property's header", cut(136 + 4), false, 0, 0, 0},
        {"one byte of the property's header", cut(136 + 1), false, kLoadCutUnreadKind, 0, 0},
        {"inside an unknown kind", Cat({Header(), prop, Chunk(4, 40, Pattern(10, 5))}), true, 4, 0, 0},
        {"bytes after a chunk of size 0 are not read", Cat({Header(), prop, Chunk(1, 0, {}), Bytes{7, 0, 9}}), true,
         kLoadWhole, 0, 0},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / "case.val";
        WriteValBytes(p, c.file);
        EXPECT_EQ(engine.LoadFile(p.c_str()), c.loads) << c.what;
        EXPECT_EQ(engine.GetLoadCutKind(), c.cutKind) << c.what;
        EXPECT_EQ(data.Tenants().Count(), c.tenants) << c.what;
        EXPECT_EQ(data.Costs().Count(), c.costs) << c.what;
    }

    // The answer is about the file the lists came from: a file that cannot
    // be read and a new valuation of the built-in defaults reset it; a new
    // valuation from a template answers for the template.
    WriteValBytes(dir / "cut.val", cut(t2At + 100));
    ASSERT_TRUE(engine.LoadFile((dir / "cut.val").c_str()));
    EXPECT_FALSE(engine.LoadFile((dir / "missing.val").c_str()));
    EXPECT_EQ(engine.GetLoadCutKind(), kLoadWhole);
    ASSERT_TRUE(engine.LoadFile((dir / "cut.val").c_str()));
    engine.NewValuation("");
    EXPECT_EQ(engine.GetLoadCutKind(), kLoadWhole);
    engine.NewValuation((dir / "cut.val").c_str());
    EXPECT_EQ(engine.GetLoadCutKind(), 1);
    EXPECT_EQ(data.Tenants().Count(), 2);
    engine.NewValuation((dir / "missing.val").c_str());
    EXPECT_EQ(engine.GetLoadCutKind(), kLoadWhole);
    WriteValBytes(dir / "whole.val", whole);
    engine.NewValuation((dir / "whole.val").c_str());
    EXPECT_EQ(engine.GetLoadCutKind(), kLoadWhole);

    // A template cut inside its first header gives no record: the new
    // valuation is the built-in defaults, and the template is still named
    // as damaged.
    for (const auto& [size, kind] : {std::pair<size_t, int>{136 + 1, kLoadCutUnreadKind}, {136 + 4, 0}}) {
        WriteValBytes(dir / "headcut.val", cut(size));
        engine.NewValuation((dir / "headcut.val").c_str());
        EXPECT_EQ(engine.GetLoadCutKind(), kind) << size;
        ASSERT_EQ(data.Properties().Count(), 1) << size;
        EXPECT_EQ(data.Properties().Record(0)->Short(prop::DCFYears), 10) << size;  // a default
        EXPECT_EQ(data.Tenants().Count(), 0) << size;
    }
    // A template that is whole but holds no property record is not damaged.
    WriteValBytes(dir / "header.val", Header());
    engine.NewValuation((dir / "header.val").c_str());
    EXPECT_EQ(engine.GetLoadCutKind(), kLoadWhole);
}

// Beyond a cut, slot 72 accounts for the bytes the scans leave: where they
// stop before the end of the file, and the chunks they pass over, which a
// save would drop. Offsets by hand: the header is 136 bytes, a whole
// Property chunk 5628 (ends at 5764), a whole Tenant 4358 (5764 + 4358 =
// 10122).
TEST_F(ValFileTest, ScansStoppingEarlyAndChunksNotKeptAreAccounted) {
    const Bytes prop = Chunk(0, 5628, Pattern(5620, 1));
    auto tenant = [](unsigned tag) { return Chunk(1, 4358, Pattern(4350, tag)); };
    const Bytes cost = Chunk(5, 220, Pattern(212, 4));
    struct Case {
        const char* what;
        Bytes file;
        int stopRecord;
        long long stopOffset;
        int stopSize;
        long long stopLeft;
        int unkeptCount, unkeptRecord;
        long long unkeptOffset;
        int unkeptKind;
        long long unkeptBytes;
        int tenants;  // the reading rules are unchanged
    } cases[] = {
        {"whole", Cat({Header(), prop, tenant(1), cost}), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {"older, shorter records", Cat({Header(), Chunk(0, 5008, Pattern(5000, 1)), Chunk(1, 1008, Pattern(1000, 2))}),
         0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        // 10122 + 8 + 4358 + 220 = 14708 bytes, 4586 of them from the stop on.
        {"size 0 with bytes after it", Cat({Header(), prop, tenant(1), Chunk(1, 0, {}), tenant(2), cost}), 3, 10122, 0,
         4586, 0, 0, 0, 0, 0, 1},
        {"size 0 as the last 8 bytes", Cat({Header(), prop, tenant(1), Chunk(1, 0, {})}), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        // 10122 + 8 + 4358 = 14488 bytes, 4366 from the stop on.
        {"tenant of size 8 before another", Cat({Header(), prop, tenant(1), Chunk(1, 8, {}), tenant(2)}), 3, 10122, 8,
         4366, 0, 0, 0, 0, 0, 1},
        {"size 5 puts the other scans off", Cat({Header(), prop, Chunk(5, 5, {}), Bytes(40, 0)}), 2, 5764, 5, 48, 0, 0,
         0, 0, 0, 0},
        // Two chunks passed over: kind 4 at 5764 (20 bytes), then the
        // Cost's 12 surplus bytes.
        {"unknown kind and an oversized cost",
         Cat({Header(), prop, Chunk(4, 20, Pattern(12, 8)), tenant(1), Chunk(5, 232, Pattern(224, 7))}), 0, 0, 0, 0, 2,
         2, 5764, 4, 20, 1},
        {"oversized cost alone", Cat({Header(), prop, Chunk(5, 232, Pattern(224, 7))}), 0, 0, 0, 0, 1, 2, 5764, 5, 12,
         0},
        {"unknown kind of size 8 is passed over", Cat({Header(), prop, Chunk(9, 8, {}), tenant(1)}), 0, 0, 0, 0, 1, 2,
         5764, 9, 8, 1},
        // What lies after a stop is not read, so not counted as passed over.
        {"unknown kind after a stop", Cat({Header(), prop, Chunk(2, 0, {}), Chunk(4, 20, Pattern(12, 8))}), 2, 5764, 0,
         28, 0, 0, 0, 0, 0, 0},
        // A cut (slot 71) after an unknown kind: the kind is counted.
        {"unknown kind before a cut", Cat({Header(), prop, Chunk(4, 20, Pattern(12, 8)), Chunk(1, 4358, Pattern(9, 2))}),
         0, 0, 0, 0, 1, 2, 5764, 4, 20, 1},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / "case.val";
        WriteValBytes(p, c.file);
        ASSERT_TRUE(engine.LoadFile(p.c_str())) << c.what;
        PLoadAccount a{};
        a.stopRecord = -1;  // overwritten
        engine.GetLoadAccount(&a);
        EXPECT_EQ(a.stopRecord, c.stopRecord) << c.what;
        EXPECT_EQ(a.stopOffset, c.stopOffset) << c.what;
        EXPECT_EQ(a.stopSize, c.stopSize) << c.what;
        EXPECT_EQ(a.stopLeft, c.stopLeft) << c.what;
        EXPECT_EQ(a.unkeptCount, c.unkeptCount) << c.what;
        EXPECT_EQ(a.unkeptRecord, c.unkeptRecord) << c.what;
        EXPECT_EQ(a.unkeptOffset, c.unkeptOffset) << c.what;
        EXPECT_EQ(a.unkeptKind, c.unkeptKind) << c.what;
        EXPECT_EQ(a.unkeptBytes, c.unkeptBytes) << c.what;
        EXPECT_EQ(data.Tenants().Count(), c.tenants) << c.what;
    }

    // The answer follows the file the lists came from, as slot 71's does.
    const Bytes stopped = Cat({Header(), prop, Chunk(1, 0, {}), tenant(1)});
    WriteValBytes(dir / "stopped.val", stopped);
    PLoadAccount a{};
    ASSERT_TRUE(engine.LoadFile((dir / "stopped.val").c_str()));
    EXPECT_FALSE(engine.LoadFile((dir / "missing.val").c_str()));
    engine.GetLoadAccount(&a);
    EXPECT_EQ(a.stopRecord, 0);
    engine.NewValuation((dir / "stopped.val").c_str());
    engine.GetLoadAccount(&a);
    EXPECT_EQ(a.stopRecord, 2);
    EXPECT_EQ(a.stopLeft, 8 + 4358);
    engine.NewValuation("");
    engine.GetLoadAccount(&a);
    EXPECT_EQ(a.stopRecord, 0);
    engine.GetLoadAccount(nullptr);  // ignored
}

TEST_F(ValFileTest, TenantsKeepFileOrder) {
    WriteValBytes(dir / "order.val", Cat({Header(), Chunk(1, 4358, Pattern(4350, 1)),
                                      Chunk(1, 4358, Pattern(4350, 2)), Chunk(0, 5628, Pattern(5620, 3))}));
    ASSERT_TRUE(engine.LoadFile((dir / "order.val").c_str()));
    ASSERT_EQ(data.Tenants().Count(), 2);
    EXPECT_EQ(static_cast<unsigned char>(data.Tenants().Record(0)->Data()[0]), Pattern(1, 1)[0]);
    EXPECT_EQ(static_cast<unsigned char>(data.Tenants().Record(1)->Data()[0]), Pattern(1, 2)[0]);
}

TEST_F(ValFileTest, UnopenableFileLeavesTheListsAlone) {
    engine.NewValuation("");
    data.Tenants().Append(data.Tenants().NewRecord());
    EXPECT_FALSE(engine.LoadFile((dir / "missing.val").c_str()));
    EXPECT_FALSE(engine.LoadFile(dir.c_str()));  // a folder cannot be read as a file
    // A named pipe with no writer is refused at once instead of waited on.
    const std::string fifo = (dir / "pipe.val").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(engine.LoadFile(fifo.c_str()));
    EXPECT_FALSE(engine.LoadFile("/dev/zero"));  // nor is a device read
    EXPECT_EQ(data.Properties().Count(), 1);
    EXPECT_EQ(data.Tenants().Count(), 1);
    // As a template it gives the built-in defaults, as any template that does not load.
    PKelvoTessivar fresh{nullptr};
    fresh.NewValuation(fifo.c_str());
    EXPECT_EQ(fresh.Data().Properties().Count(), 1);
    EXPECT_EQ(fresh.Data().Tenants().Count(), 0);
}

// A reserved word that no table field reaches survives load and save.
TEST_F(ValFileTest, LeaseWordAtOffset64Survives) {
    Bytes lease(810, 0);
    lease[64] = 0x34, lease[65] = 0x12;
    WriteValBytes(dir / "lease.val", Cat({Header(), Chunk(0, 5628, Bytes(5620, 0)), Chunk(3, 818, lease)}));
    ASSERT_TRUE(engine.LoadFile((dir / "lease.val").c_str()));
    PDataSet* leases = engine.GetTable("Lease");
    leases->First();
    leases->Edit();
    leases->FieldByName("Name")->SetAsString("Head");
    leases->Post();
    ASSERT_TRUE(engine.SaveFile((dir / "out.val").c_str()));
    const Bytes got = ReadValBytes(dir / "out.val");
    const size_t leaseData = 136 + 5628 + 8;
    ASSERT_GE(got.size(), leaseData + 810);
    EXPECT_EQ(got[leaseData + 64], 0x34);
    EXPECT_EQ(got[leaseData + 65], 0x12);
    EXPECT_EQ(got[leaseData], 'H');
}

// A save that fails at any step reports false, leaves the old file as it was
// and leaves no temporary file behind.
TEST_F(ValFileTest, FailedSaveKeepsTheOldFile) {
    const fs::path target = dir / "keep.val";
    const Bytes old = Cat({Header(), Chunk(0, 5628, Pattern(5620, 9))});
    engine.NewValuation("");
    const char* steps[] = {"", "create", "write", "sync", "close", "rename"};
    for (int step = 1; step <= 5; ++step) {
        WriteValBytes(target, old);
        SafeFile::TEST_FailAt(step);
        EXPECT_FALSE(engine.SaveFile(target.c_str())) << steps[step];
        EXPECT_TRUE(ReadValBytes(target) == old) << steps[step];
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << steps[step];
    }
    SafeFile::TEST_FailAt(0);
    EXPECT_FALSE(engine.SaveFile((dir / "no" / "such" / "folder.val").c_str()));
    EXPECT_FALSE(engine.SaveFile(dir.c_str()));  // a folder is not replaced
    EXPECT_TRUE(fs::is_directory(dir));

    // A successful save replaces the file and keeps its permissions.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(engine.SaveFile(target.c_str()));
    EXPECT_EQ(ReadValBytes(target).size(), 5764u);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A folder that cannot be synced once the new file has its name: the save
// stands (the file is whole), and slot 73 names the error until the next save.
TEST_F(ValFileTest, UnsyncedFolderIsReportedAfterASaveThatStands) {
    const fs::path target = dir / "keep.val";
    WriteValBytes(target, Cat({Header(), Chunk(0, 5628, Pattern(5620, 9))}));
    engine.NewValuation("");
    EXPECT_EQ(engine.GetSaveFolderSyncError(), 0);  // no save yet
    SafeFile::TEST_FailAt(SafeFile::kSyncFolder);
    ASSERT_TRUE(engine.SaveFile(target.c_str()));
    EXPECT_EQ(engine.GetSaveFolderSyncError(), EIO);
    SafeFile::TEST_FailAt(SafeFile::kRename);
    EXPECT_FALSE(engine.SaveFile(target.c_str()));
    EXPECT_EQ(engine.GetSaveFolderSyncError(), 0);  // a failed save says nothing of a folder
    SafeFile::TEST_FailAt(SafeFile::kSyncFolder);
    ASSERT_TRUE(engine.SaveFile(target.c_str()));
    SafeFile::TEST_FailAt(SafeFile::kNoStep);
    ASSERT_TRUE(engine.SaveFile(target.c_str()));
    EXPECT_EQ(engine.GetSaveFolderSyncError(), 0);
    // The valuation as saved: a Property chunk of today's size after the header.
    EXPECT_EQ(ReadValBytes(target).size(), 5764u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
