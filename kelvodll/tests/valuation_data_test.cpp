// The valuation data set: new valuations, head lease and tenure texts, price
// conversions, inflation, growth averages, quarter month and cap-type sums.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>

#include "Kelvo.h"
#include "Records.h"
#include "ValuationData.h"

namespace fs = std::filesystem;

namespace {

// Packs the local date into one yyyymmdd integer, the form the date fields hold: 15 March 2030
// becomes 20300315. tm_year counts from 1900 and tm_mon from 0, hence the two additions.
int ClockToday() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// GoogleTest builds a new fixture for each test, so records added in one test don't reach the
// next. The helpers write straight into the engine's record lists, and the tests then read results
// through either data or engine.
class DataTest : public ::testing::Test {
protected:
    // An empty path asks for the built-in defaults. This has to run before Property() is used,
    // because that helper dereferences the record pointer without a null check.
    void SetUp() override { engine.NewValuation(""); }
    PDataRecord& Property() { return *data.PropertyRecord(); }
    // The record is appended first and filled afterwards through the pointer Append returns, so
    // the reference handed back is the listed record itself. Tests compare its address with what a
    // lookup returns.
    PDataRecord& AddLease(const char* name, int options = 0, int mark = 0, int tenure = 0) {
        PDataRecord* l = data.Leases().Append(data.Leases().NewRecord());
        l->SetText(lease::Name, lease::NameSize, name);
        l->SetShort(lease::Options, static_cast<int16_t>(options));
        l->SetShort(lease::HeadLeaseMark, static_cast<int16_t>(mark));
        l->SetShort(lease::Tenure, static_cast<int16_t>(tenure));
        return *l;
    }
    // Sets the two rents only. A test that needs cap-type shares or areas adds them through the
    // returned reference.
    PDataRecord& AddTenant(double current, double erv) {
        PDataRecord* t = data.Tenants().Append(data.Tenants().NewRecord());
        t->SetDouble(ten::CurrentRent, current);
        t->SetDouble(ten::TotERV, erv);
        return *t;
    }
    PKelvoTessivar engine{nullptr};
    // Must stay declared after engine: members are initialised in order of declaration, and this
    // reference is obtained by calling the engine.
    PValuationData& data = engine.Data();
};

TEST_F(DataTest, NewValuationHasTheBuiltInDefaults) {
    ASSERT_EQ(data.Properties().Count(), 1);
    PDataSet* p = engine.GetTable("Property");
    p->First();
    struct Case {
        const char* field;
        const char* text;
    } cases[] = {
        {"CapMethod", "1"},     {"PurchType1", "1"},   {"PurchType5", "1"},       {"PurchAmount1", "5.750"},
        {"PurchAmount2", "0.000"}, {"DCFYears", "10"}, {"DCFPeriod", "3"},       {"DCFQmonths", "(none)"},
        {"ExitMethod", "2"},    {"GrowthMethod", "2"}, {"Name", ""},             {"DCFMonths", "0"},
    };
    // Comparing as text checks the formatting along with the value: an amount shows three
    // decimals, so 5.75 reads "5.750".
    for (const auto& c : cases) EXPECT_STREQ(p->FieldByName(c.field)->AsString(), c.text) << c.field;
    // Kept out of the table because the expected value changes with the day of the run.
    EXPECT_EQ(p->FieldByName("ValuationDate")->AsInteger(), ClockToday());
}

TEST_F(DataTest, NewValuationFromTemplateClearsOnlyTheNameStart) {
    // The process id in the name keeps test runs that overlap from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("kelvo_tpl_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Property().SetText(prop::Name, prop::NameSize, "Template");
    // A date far in the past, so the check below can tell a date reset to today from one carried
    // over from the template.
    Property().SetLong(prop::ValuationDate, 19990101);
    AddTenant(1000, 1200);
    ASSERT_TRUE(engine.SaveFile((dir / "t.val").c_str()));

    PKelvoTessivar fresh(nullptr);
    fresh.NewValuation((dir / "t.val").c_str());
    PValuationData& d = fresh.Data();
    ASSERT_EQ(d.Properties().Count(), 1);
    EXPECT_EQ(d.Tenants().Count(), 1);
    // Text stops at the first zero byte. Clearing one byte is therefore enough to make the name
    // read as empty, while the "emplate" after it is still in the record.
    EXPECT_EQ(d.PropertyRecord()->Text(prop::Name, prop::NameSize), "");
    EXPECT_EQ(d.PropertyRecord()->Data()[1], 'e');  // the rest of the template's name stays
    EXPECT_EQ(d.PropertyRecord()->Long(prop::ValuationDate), ClockToday());

    // A template without a Property record gives the defaults and nothing else.
    std::FILE* f = std::fopen((dir / "empty.val").c_str(), "wb");
    const char zeros[136] = {};
    std::fwrite(zeros, 1, sizeof zeros, f);
    std::fclose(f);
    PKelvoTessivar other(nullptr);
    other.NewValuation((dir / "empty.val").c_str());
    EXPECT_EQ(other.Data().Properties().Count(), 1);
    EXPECT_EQ(other.Data().Tenants().Count(), 0);
    // Ten is the built-in default for this field, so the defaults were applied and not just a
    // blank record added.
    EXPECT_EQ(other.Data().PropertyRecord()->Short(prop::DCFYears), 10);
    fs::remove_all(dir);
}

// The order of choice is: a sole lease whatever its name, then Options bit 0, then the head lease
// mark, then the exact name "Normal". With several leases and none of these, the result is null.
TEST_F(DataTest, HeadLeaseChoice) {
    EXPECT_EQ(data.HeadLease(), nullptr);
    PDataRecord& only = AddLease("Any");
    EXPECT_EQ(data.HeadLease(), &only);

    data.Leases().Clear();
    AddLease("Normal");
    PDataRecord& marked = AddLease("Second", 0, 1);
    EXPECT_EQ(data.HeadLease(), &marked);  // the word at 64 beats the name "Normal"
    // Appended last and still chosen over the marked lease, so the rule decides and not the
    // position in the list.
    PDataRecord& optioned = AddLease("Third", 1);
    EXPECT_EQ(data.HeadLease(), &optioned);  // Options bit 0 first

    data.Leases().Clear();
    AddLease("normal");
    PDataRecord& normal = AddLease("Normal");
    EXPECT_EQ(data.HeadLease(), &normal);  // exact case
    data.Leases().Clear();
    AddLease("A");
    // The second lease matters here: "A" alone would be returned as the only lease.
    AddLease("B", 2);  // bit 1 only
    EXPECT_EQ(data.HeadLease(), nullptr);
}

// The tenure code is 0 for no lease or a single one of tenure 0, 1 for a single lease of another
// tenure, and 2 for two leases, whatever their tenure. The head rent text follows the head lease
// instead, so two leases can give code 2 and still read "Variable Stepped".
TEST_F(DataTest, TenureAndLeaseTexts) {
    struct Case {
        const char* what;
        int leases;        // number of leases
        int tenure;        // tenure of each
        int headRentType;  // of each
        int tenureCode;
        const char* expiryText;
        const char* headRentText;
    } cases[] = {
        {"no lease", 0, 0, 0, 0, "Freehold property", "Freehold property"},
        {"one freehold lease", 1, 0, 0, 0, "Freehold property", "Freehold property"},
        {"one leasehold, annual equity", 1, 1, 0, 1, "15/03/2030", "Annual Equity (12.500%)"},
        {"one leasehold, fixed stepped", 1, 1, 4, 1, "15/03/2030", "Fixed Stepped"},
        {"type out of range", 1, 1, 9, 1, "15/03/2030", "Fixed Stepped"},
        {"tenure 2 counts as held but not as leasehold text", 1, 2, 1, 1, "Freehold property",
         "Freehold property"},
        {"two leases", 2, 1, 1, 2, "Multi-tenure property", "Variable Stepped"},
        {"two freehold leases", 2, 0, 1, 2, "Multi-tenure property", "Freehold property"},
    };
    for (const auto& c : cases) {
        data.Leases().Clear();
        for (int i = 0; i < c.leases; ++i) {
            // Naming the first lease "Normal" gives the two-lease cases a head lease; without it
            // none would be found.
            PDataRecord& l = AddLease(i == 0 ? "Normal" : "Other", 0, 0, c.tenure);
            l.SetShort(lease::HeadRentType, static_cast<int16_t>(c.headRentType));
            l.SetLong(lease::ExpiryDate, 20300315);
            l.SetDouble(lease::FixedRate, 12.5);
        }
        EXPECT_EQ(engine.GetTenure(), c.tenureCode) << c.what;
        // One buffer whatever the two lengths: the pointer of the first call
        // reads the text of the second.
        const char* expiry = engine.GetLeaseExpiryText();
        // This check has to come before GetHeadRentText, which overwrites the text that expiry
        // points to.
        EXPECT_STREQ(expiry, c.expiryText) << c.what;
        const char* head = engine.GetHeadRentText();
        EXPECT_STREQ(head, c.headRentText) << c.what;
        EXPECT_EQ(expiry, head) << c.what << ": slots 39 and 40 share one buffer";
        EXPECT_STREQ(expiry, c.headRentText) << c.what;
        EXPECT_STREQ(engine.GetLeaseExpiryText(), c.expiryText) << c.what;
        EXPECT_STREQ(head, c.expiryText) << c.what;
    }
}

// A new engine object has made no text before: a short text and then a long
// one (and the other way round) still come back in the one buffer.
TEST(LeaseTexts, SlotsShareOneBufferWhateverTheLengths) {
    // Each order gets its own engine, so the first text made is once the 10-character date and
    // once the 23-character rent text. A buffer that moved to fit the longer one would break the
    // pointer comparison.
    for (const bool expiryFirst : {true, false}) {
        PKelvoTessivar engine{nullptr};
        engine.NewValuation("");
        PDataRecord* l = engine.Data().Leases().Append(engine.Data().Leases().NewRecord());
        l->SetShort(lease::Tenure, 1);
        l->SetShort(lease::HeadRentType, 0);
        l->SetLong(lease::ExpiryDate, 20300315);
        l->SetDouble(lease::FixedRate, 12.5);
        const char* first = expiryFirst ? engine.GetLeaseExpiryText() : engine.GetHeadRentText();
        const char* second = expiryFirst ? engine.GetHeadRentText() : engine.GetLeaseExpiryText();
        const char* secondText = expiryFirst ? "Annual Equity (12.500%)" : "15/03/2030";
        EXPECT_EQ(first, second) << (expiryFirst ? "slot 39 then 40" : "slot 40 then 39");
        // Reads through the first pointer on purpose: it must show the text of the later call.
        EXPECT_STREQ(first, secondText);
    }
}

TEST_F(DataTest, PriceConversions) {
    // Lines: 5.75 % (type 1) and a fixed 1000 (type 0); a type-2 line counts nowhere.
    Property().SetShort(prop::PurchType(0), 1);
    Property().SetDouble(prop::PurchAmount(0), 5.75);
    Property().SetShort(prop::PurchType(1), 0);
    Property().SetDouble(prop::PurchAmount(1), 1000);
    Property().SetShort(prop::PurchType(2), 2);
    // If this line were counted, the figures below would shift: as a fixed sum it would add 99, as
    // a percentage 99% of the net price.
    Property().SetDouble(prop::PurchAmount(2), 99);
    EXPECT_NEAR(data.GrossFromNet(100000), 106750.0, 1e-9);  // by hand: 100000 * 1.0575 + 1000
    // Costs and net price are consistent with gross = net * (1 + P/100) + F:
    EXPECT_NEAR(data.PurchaseCostsForPrice(106750), 6750.0, 1e-6);  // by hand: 106750 - (106750 - 1000) / 1.0575
    EXPECT_NEAR(data.NetFromGross(106750), 100000.0, 1e-9);  // by hand: (106750 - 1000) / 1.0575
    // At -100% the factor 1 + P/100 is zero, so the net price can't be found by division. The
    // fixed 1000 is simply taken off: 5000 - 1000 = 4000.
    Property().SetDouble(prop::PurchAmount(0), -100);
    EXPECT_EQ(data.NetFromGross(5000), 4000.0);  // only the fixed sum can be told apart
    EXPECT_EQ(data.PurchaseCostsForPrice(5000), 1000.0);
}

// Whole years compound at their own rates and the remaining months take a fractional power of the
// next year's rate. Month indexes count from January 1900: (2005 - 1900) * 12 + 0 = 1260, with the
// day of the month left out.
TEST_F(DataTest, Inflate) {
    Property().SetLong(prop::ValuationDate, 20050115);  // month index 1260
    for (int y = 0; y < 6; ++y) Property().SetDouble(prop::InflationYear(y), 3.0);
    EXPECT_NEAR(data.Inflate(100.0, 1260 + 18), 100 * 1.03 * std::sqrt(1.03), 1e-9);  // by hand: 1.03 * 1.03^0.5
    EXPECT_EQ(data.Inflate(100.0, 1260), 100.0);
    // A month before the valuation date leaves the amount as it is; nothing is discounted
    // backwards.
    EXPECT_EQ(data.Inflate(100.0, 1200), 100.0);
    Property().SetDouble(prop::InflationYear(0), 2.0);
    Property().SetDouble(prop::InflationYear(1), 4.0);
    Property().SetDouble(prop::InflationYear(5), 10.0);
    // Different rates per year show which one the half year uses: 18 months is year 1 at 2%, then
    // six months at year 2's 4%.
    EXPECT_NEAR(data.Inflate(100.0, 1260 + 18), 100 * 1.02 * std::sqrt(1.04), 1e-9);  // by hand: 1.02 * 1.04^0.5
    // Eight years: years 1..6 at their rates, then year 6's rate again.
    const double f = 1.02 * 1.04 * 1.03 * 1.03 * 1.03 * 1.10 * 1.10 * 1.10;  // by hand
    EXPECT_NEAR(data.Inflate(1.0, 1260 + 96), f, 1e-12);
}

TEST_F(DataTest, GrowthAverages) {
    double avg[6];
    for (int y = 0; y < 6; ++y) {
        Property().SetDouble(prop::GrowthRate(y, 0), 1.0 + y);
        // Column 3 is filled but still unnamed, so its 5.0 must not affect the first set of
        // averages.
        Property().SetDouble(prop::GrowthRate(y, 3), 5.0);
    }
    data.GrowthAverages(avg);
    for (int y = 0; y < 6; ++y) EXPECT_DOUBLE_EQ(avg[y], 1.0 + y) << "no named column: column 0";
    Property().SetText(prop::GrowthColumnName(0), 32, "Retail");
    Property().SetText(prop::GrowthColumnName(3), 32, "Office");
    data.GrowthAverages(avg);
    // Only the two named columns enter the average: the first year gives (1 + 5) / 2 = 3, the last
    // (6 + 5) / 2 = 5.5.
    for (int y = 0; y < 6; ++y) EXPECT_DOUBLE_EQ(avg[y], (1.0 + y + 5.0) / 2) << y;
}

// Three-letter month names match in upper, lower or mixed case. Other text, including the full
// name "March", gives 0.
TEST_F(DataTest, QuarterMonth) {
    struct Case {
        const char* text;
        int month;
    } cases[] = {{"mar", 3}, {"DEC", 12}, {"Jan", 1}, {"(none)", 0}, {"March", 0}, {"", 0}};
    for (const auto& c : cases) {
        Property().SetText(prop::DCFQmonths, prop::DCFQmonthsSize, c.text);
        EXPECT_EQ(data.QuarterMonth(), c.month) << c.text;
    }
}

// Rents are weighted by the tenant's percentage for the cap type, while areas are counted whole
// for a tenant that has the cap type at all.
TEST_F(DataTest, CaptypeSums) {
    PDataRecord& a = AddTenant(10000, 12000);
    a.SetText(ten::ActionName(0), 32, "Retail");
    a.SetDouble(ten::ActionPerc(0), 60);
    a.SetText(ten::ActionName(1), 32, "Office");
    a.SetDouble(ten::ActionPerc(1), 40);
    a.SetDouble(ten::Area(0), 100);
    a.SetDouble(ten::Area(1), 50);
    a.SetText(ten::Description(1), 32, "Store *");
    PDataRecord& b = AddTenant(5000, 5000);
    b.SetText(ten::ActionName(4), 32, "Retail");
    b.SetDouble(ten::ActionPerc(4), 100);
    b.SetDouble(ten::Area(29), 30);
    // Differs only in case and must be left out; if it matched, its percentage is unset here but
    // its name would still count as a "Retail" tenant.
    AddTenant(7000, 7000).SetText(ten::ActionName(0), 32, "retail");
    EXPECT_DOUBLE_EQ(data.CaptypeCurrentRent("Retail"), 11000);  // by hand: 10000 * .6 + 5000
    EXPECT_DOUBLE_EQ(data.CaptypeERV("Retail"), 12200);           // by hand: 12000 * .6 + 5000
    EXPECT_DOUBLE_EQ(data.CaptypeArea("Retail"), 130);            // by hand: 100 (50 has "*") + 30
    EXPECT_DOUBLE_EQ(data.CaptypeArea("Office"), 100);            // whole tenant area, not its share
    EXPECT_DOUBLE_EQ(data.CaptypeCurrentRent("Industrial"), 0);
}

// A cap type refers to its lease by name through LinkTo, and both lookups are case-sensitive.
TEST_F(DataTest, LookupsCompareExactly) {
    PDataRecord* c = data.Captypes().Append(data.Captypes().NewRecord());
    c->SetText(capt::Name, capt::NameSize, "Retail");
    c->SetText(capt::LinkTo, capt::LinkToSize, "Ground");
    EXPECT_EQ(data.CaptypeByName("Retail"), c);
    EXPECT_EQ(data.CaptypeByName("retail"), nullptr);
    AddLease("ground");
    // Null even though "ground" is the only lease: unlike HeadLease, this lookup doesn't fall back
    // on a sole lease.
    EXPECT_EQ(data.LeaseForCaptype(*c), nullptr);
    PDataRecord& ground = AddLease("Ground");
    EXPECT_EQ(data.LeaseForCaptype(*c), &ground);
}

// The fixture creates a valuation but doesn't calculate it, so the total is zero and there is no
// main income object to return.
TEST_F(DataTest, NothingCalculatedYet) {
    EXPECT_EQ(engine.GetTotalCurrent(), 0.0);
    EXPECT_EQ(engine.GetMainIncome(), nullptr);
    EXPECT_FALSE(engine.MergeImport("a.val", "merge.map"));
}

}  // namespace
