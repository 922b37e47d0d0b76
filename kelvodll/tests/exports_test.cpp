// The shared library as the program sees it: exactly four exported symbols,
// resolved by name, an engine object used only through its interface, and a
// table-state exception caught across the library boundary.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "KelvoDLL.h"

namespace {

// The KELVO_DLL environment variable overrides the path; the default is relative to the working
// directory, not to the test binary.
const char* LibraryPath() {
    const char* p = std::getenv("KELVO_DLL");
    return p ? p : "../bin/libKelvoDLL.so";
}

// Each test opens the library afresh, and the four pointers are usable only between SetUp and
// TearDown. The signatures are repeated by hand because dlsym returns an untyped address, so a
// changed export must be changed here too.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved function fail here instead of at its first call.
        lib = dlopen(LibraryPath(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        newKelvo = reinterpret_cast<decltype(newKelvo)>(dlsym(lib, "NewKelvo"));
        defaults = reinterpret_cast<decltype(defaults)>(dlsym(lib, "Defaults"));
        setZoneARate = reinterpret_cast<decltype(setZoneARate)>(dlsym(lib, "SetZoneARate"));
        calcZone = reinterpret_cast<decltype(calcZone)>(dlsym(lib, "CalcZoneExpression"));
        ASSERT_TRUE(newKelvo && defaults && setZoneARate && calcZone);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when lib may still be null.
        if (lib) dlclose(lib);
    }
    void* lib = nullptr;
    PKelvoTessivarInterface* (*newKelvo)() = nullptr;
    PDefaultsInterface* (*defaults)() = nullptr;
    void (*setZoneARate)(double) = nullptr;
    double (*calcZone)(const char*) = nullptr;
};

TEST_F(ExportsTest, ExactlyTheFourExportsAreDefined) {
    const std::string cmd = std::string("nm -D --defined-only ") + LibraryPath() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[900];
        // The widths leave room for the terminating null. A line such as "0000000000001139 T
        // Defaults" yields its third field.
        if (std::sscanf(line, "%63s %7s %899s", addr, type, name) == 3) names.insert(name);
    }
    const int rc = pclose(p);
    // Skips only if the command failed and printed no symbols; a successful run with an empty list
    // still fails the comparison below.
    if (rc != 0 && names.empty()) GTEST_SKIP() << "nm not available";
    EXPECT_EQ(names, (std::set<std::string>{"CalcZoneExpression", "Defaults", "NewKelvo", "SetZoneARate"}));
}

TEST_F(ExportsTest, EngineThroughTheLibrary) {
    PDefaultsInterface* options = defaults();
    ASSERT_NE(options, nullptr);
    // Repeated calls must return the same object.
    EXPECT_EQ(defaults(), options);
    EXPECT_DOUBLE_EQ(options->GetVATRate(), 17.5);

    PKelvoTessivarInterface* engine = newKelvo();
    ASSERT_NE(engine, nullptr);
    engine->NewValuation("");
    PDataSet* tenants = engine->GetTable("Tenant");
    ASSERT_NE(tenants, nullptr);
    tenants->Insert();
    tenants->FieldByName("Name")->SetAsString("Shop 1");
    tenants->FieldByName("CurrentRent")->SetAsFloat(25000);
    tenants->Post();

    // A state misuse leaves the library as an exception the caller can read.
    try {
        // The first Post ended the insert, so this one has no open record.
        tenants->Post();
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Recordset not in Edit/Insert mode!");
    }

    // The process id keeps simultaneous runs from sharing a file.
    const auto file = std::filesystem::temp_directory_path() / ("kelvo_exports_" + std::to_string(getpid()) + ".val");
    ASSERT_TRUE(engine->SaveFile(file.c_str()));
    // Loading into a second engine shows that the values come from the file, not from the first
    // engine's memory.
    PKelvoTessivarInterface* other = newKelvo();
    ASSERT_TRUE(other->LoadFile(file.c_str()));
    PDataSet* loaded = other->GetTable("Tenant");
    loaded->First();
    EXPECT_STREQ(loaded->FieldByName("Name")->AsString(), "Shop 1");
    EXPECT_STREQ(loaded->FieldByName("CurrentRent")->AsString(), "25000.000");
    EXPECT_EQ(other->GetTotalCurrent(), 0.0);  // nothing calculated yet
    // Both engines go before TearDown unloads the code that they run.
    other->Release();
    engine->Release();
    std::filesystem::remove(file);
}

TEST_F(ExportsTest, ZoneExpression) {
    EXPECT_EQ(calcZone(nullptr), 0.0);
    EXPECT_EQ(calcZone(""), 0.0);
    // With the rate at 25, r*2 gives 50, so the rate must persist between the two calls.
    setZoneARate(25.0);
    EXPECT_DOUBLE_EQ(calcZone("r*2"), 50.0);
}

}  // namespace
