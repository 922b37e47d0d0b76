// Through the built library: retail-zoning expressions in r, and a
// calculation error reaching the caller as an exception it can report.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "KelvoDLL.h"

namespace {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("KELVO_DLL");
    lib = dlopen(path ? path : "../bin/libKelvoDLL.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    setZoneARate = reinterpret_cast<decltype(setZoneARate)>(dlsym(lib, "SetZoneARate"));
    calcZone = reinterpret_cast<decltype(calcZone)>(dlsym(lib, "CalcZoneExpression"));
    newKelvo = reinterpret_cast<decltype(newKelvo)>(dlsym(lib, "NewKelvo"));
    ASSERT_TRUE(setZoneARate && calcZone && newKelvo);
  }
  void TearDown() override {
    if (lib) dlclose(lib);
  }
  void* lib = nullptr;
  void (*setZoneARate)(double) = nullptr;
  double (*calcZone)(const char*) = nullptr;
  PKelvoTessivarInterface* (*newKelvo)() = nullptr;
};

// Zone A at 400 a square metre; the usual zoning by halving back.
TEST_F(LibraryTest, ZoningExpressionsInR) {
  setZoneARate(400.0);
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"r", 400},            // zone A
      {"r/2", 200},          // zone B: A halved
      {"r/4", 100},          // zone C: B halved
      {"r/8", 50},           // zone D
      {"r/2/2", 100},        // zone C written as two halvings
      {"r*2/3", 800.0 / 3},  // two thirds of A
      {"r/10", 40},          // storage at a tenth of A
      {"r*0.5^3", 50},       // A halved three times: 400 * 0.125
      {"(r+r/2)/2", 300},    // the mean of zones A and B
      {"R/2", 200},          // the name ignores case
      {"r/2 ", 200},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(calcZone(c.text), c.expected) << c.text;
  setZoneARate(0.0);
  EXPECT_EQ(calcZone("r/2"), 0.0);
}

// A reversionary yield of -100% cannot be valued: Calculate raises an
// exception whose text the program shows; the engine stays usable.
TEST_F(LibraryTest, CalculationErrorCrossesTheLibraryBoundary) {
  PKelvoTessivarInterface* engine = newKelvo();
  engine->NewValuation("");
  PDataSet* c = engine->GetTable("Captype");
  c->Insert();
  c->FieldByName("Name")->SetAsString("A");
  c->FieldByName("ReversionaryRate")->SetAsString("-100");
  c->Post();
  PDataSet* t = engine->GetTable("Tenant");
  t->Insert();
  t->FieldByName("Date1")->SetAsString("01/01/2030");
  t->FieldByName("Amount1")->SetAsString("1000");
  t->FieldByName("ActionName1")->SetAsString("A");
  t->FieldByName("ActionPerc1")->SetAsString("100");
  t->Post();
  std::string message;
  try {
    engine->Calculate();
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("-100%"), std::string::npos) << message;
  EXPECT_EQ(engine->GetGross(), 0.0);
  c->First();
  c->Edit();
  c->FieldByName("ReversionaryRate")->SetAsString("10");
  c->Post();
  engine->Calculate();  // usable again
  EXPECT_GT(engine->GetGross(), 0.0);
  engine->Release();
}

}  // namespace
