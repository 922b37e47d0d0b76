// Sub-engine registries and the checks a server definition runs before a
// table is made.
#include "support/zrTableKit.h"

namespace {

// Exercises the registry of sub-engines and the checks CheckValid makes on a server definition
// before a table exists. The fixture registers the engines before a test and takes them down
// afterwards, and CheckCode turns the exception a failed check raises into a code the tests can
// compare, with 0 for a definition that passes. One test looks names up and registers them again,
// one runs a table of definitions that each break a single rule, and one follows how the record
// check picks the data file's block size.
class SubEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The block layer comes up before the sub-engines, and TearDown undoes the two in the opposite
    // order.
    InitBlockLayer();
    InitSubEngines();
  }
  void TearDown() override {
    DoneSubEngines();
    DoneBlockLayer();
  }
  // An exception of another type passes through and fails the test. The text is written only when
  // a check fails.
  static int32_t CheckCode(TzrServerDataDict& dict, std::string* text = nullptr) {
    try {
      dict.CheckValid();
    } catch (const EzrBaseException& e) {
      if (text) *text = e.ErrorText();
      return e.ErrorCode();
    }
    return 0;
  }
};

TEST_F(SubEngineTest, NamesAreFoundWithoutRegardToCaseAndDuplicatesAreRefused) {
  EXPECT_EQ(TzrBaseSubEngine::FindEngineClass(TzrSubEngineKind::Record, "ZR1XDEFAULT"), &Tzr1xRecordEngine::Class());
  EXPECT_EQ(TzrBaseSubEngine::FindEngineClass(TzrSubEngineKind::Stream, "zr1xdefault"), &Tzr1xStreamEngine::Class());
  EXPECT_EQ(TzrBaseSubEngine::FindEngineClass(TzrSubEngineKind::AutoInc, "other"), nullptr);
  // The duplicate check ignores case as the lookup does: ZR1xDEFAULT collides with the registered
  // zr1xDefault.
  EXPECT_EQ(TzrBaseSubEngine::RegisterEngine(Tzr1xAutoIncEngine::Class(), "ZR1xDEFAULT").Code(), zrecNameNotUnique);
  // Unregistering the last engine of a kind leaves nothing to find.
  TzrBaseSubEngine::UnregisterEngine(Tzr1xAutoIncEngine::Class());
  EXPECT_EQ(TzrBaseSubEngine::FindEngineClass(TzrSubEngineKind::AutoInc, "zr1xDefault"), nullptr);
  // Puts the class back, so that TearDown starts from the registry SetUp left.
  ASSERT_TRUE(TzrBaseSubEngine::RegisterEngine(Tzr1xAutoIncEngine::Class(), "zr1xDefault").ok());
}

TEST_F(SubEngineTest, DefinitionsAreCheckedAgainstTheRegisteredEngines) {
  auto plain = MakeDefinition({{"A", zrtInt32, 0}});
  EXPECT_EQ(CheckCode(*plain), 0);  // no record or BLOB descriptor: the defaults
  plain->SetBlobDescriptor()->engineName = "ZR1XSIMPLE";
  EXPECT_EQ(CheckCode(*plain), 0);
  std::unique_ptr<TzrBaseBlobEngine> simple;
  ASSERT_TRUE(TzrBaseBlobEngine::CreateForDictionary(*plain, nullptr, nullptr, nullptr, simple).ok());
  EXPECT_EQ(&simple->ClassType(), &Tzr1xSimpleBlobEngine::Class());
  struct Case {
    const char* what;
    std::function<void(TzrServerDataDict&)> change;
    int32_t code;
    const char* text;
  } cases[] = {
      {"unknown autoinc engine", [](TzrServerDataDict& d) { d.autoIncEngine = "Fancy"; }, zrecSubEngineNotSupported,
       "Unknown autoinc engine: \"Fancy\""},
      {"unknown record engine", [](TzrServerDataDict& d) { d.SetRecordDescriptor()->engineName = "Rows"; },
       zrecSubEngineNotSupported, "Unknown Record engine: \"Rows\""},
      {"unknown stream engine", [](TzrServerDataDict& d) { d.streamEngine = "S"; }, zrecSubEngineNotSupported,
       "Unknown stream engine: \"S\""},
      {"unknown BLOB engine", [](TzrServerDataDict& d) { d.SetBlobDescriptor()->engineName = "Blobby"; },
       zrecSubEngineNotSupported, "Unknown BLOB engine: \"Blobby\""},
      {"unknown heap engine",
       [](TzrServerDataDict& d) {
         // The heap kind of BLOB descriptor is asked for by class, because it carries the heap
         // descriptor whose engine name is set next.
         auto* blob = static_cast<TzrHeapBlobDescriptor*>(d.SetBlobDescriptor(&TzrHeapBlobDescriptor::StaticClass()));
         blob->SetHeapDescriptor()->engineName = "Heaps";
       },
       zrecSubEngineNotSupported, "Unknown Heap engine: \"Heaps\""},
      {"key too long",
       [](TzrServerDataDict& d) {
         // Becomes field 1, after A, which is the number the key on the next line uses.
         d.AddField("Big", "", zrtByteArray, 30000, 0, false);
         d.AddIndex("ByBig", 0, false, "")->CompKey()->AddKeyField(1);
       },
       zrecMaxKeySizeExceeded, "Maximum key size has been exceeded. Index: #1 ByBig"},
      {"unknown key field engine",
       [](TzrServerDataDict& d) { d.AddIndex("ByA", 0, false, "")->CompKey()->AddKeyField(0)->keyFieldEngine = "Odd"; },
       zrecSubEngineNotSupported, nullptr},
      {"other file format", [](TzrServerDataDict& d) { std::memcpy(d.signature, "ZR!2", 4); },
       zrecHeaderAccessNotSupported, nullptr},
      {"record too long", [](TzrServerDataDict& d) { d.AddField("Big", "", zrtByteArray, 65536 - 40, 0, false); },
       zrecMaxRecordSizeExceeded, "Maximum record size has been exceeded"},
  };
  // A fresh definition per case keeps one change from hiding another. The last case is over by one
  // byte: 4 for A plus 65496 for Big plus 4 of null flags is 65504, and with the 33 bytes of block
  // overhead 65537.
  for (const Case& c : cases) {
    auto d = MakeDefinition({{"A", zrtInt32, 0}});
    c.change(*d);
    std::string text;
    EXPECT_EQ(CheckCode(*d, &text), c.code) << c.what;
    if (c.text) EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST_F(SubEngineTest, RecordCheckRaisesTheDataBlockSizeToFitOneRecord) {
  struct Case {
    int32_t bytes;
    std::string encryption;
    uint8_t sizeIndex;
  } cases[] = {
      // record length = bytes rounded up to 4, plus 4 bytes of null flags
      {4056, "", 0},              // 4060 + 33 <= 4096
      {4057, "", 1},              // 4064 + 33 > 4096
      {4040, "zr1xDefault", 0},   // the cipher takes 16 bytes of a block
      {4041, "zr1xDefault", 1},
      {30000, "", 3},
      {40000, "", 4},
  };
  // With the cipher a 4096-byte block offers 4080 bytes. 4040 data bytes need 4044 + 33 = 4077 and
  // fit, while 4041 round up to 4044, need 4048 + 33 = 4081 and move to the next size.
  for (const Case& c : cases) {
    auto d = MakeDefinition({{"Data", zrtByteArray, c.bytes}});
    d->encryptionEngine = c.encryption;
    ASSERT_EQ(CheckCode(*d), 0) << c.bytes;
    EXPECT_EQ(d->File(0)->blockSizeIndex, c.sizeIndex) << c.bytes << " " << c.encryption;
  }
  TzrServerDataDict enc;
  enc.encryptionEngine = "zr1xDefault";
  EXPECT_EQ(enc.GetBlockSize(0), 4096 - 16);
  EXPECT_EQ(TzrServerDataDict().GetBlockSize(0), 4096);
}

}  // namespace
