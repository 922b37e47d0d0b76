// Table files for the sub-engine tests: a table made from its definition the
// way the server makes one (header, then the stream, BLOB, record and
// auto-increment engines inside the creating transaction, then the stored
// definition), opened again from the file alone, and checked.
#pragma once

#include "zrBlockTestKit.h"
#include "zr1xAutoIncEngine.h"
#include "zr1xIndexEngine.h"
#include "zr1xRecordEngine.h"
#include "zr1xStreamEngine.h"
#include "zr1xTableCheck.h"
#include "zrsdServerDataDict.h"
#if __has_include("zr1xBlobEngine.h")
#include "zr1xBlobEngine.h"
#define ZR_TABLE_KIT_BLOBS 1
#endif

struct TestTable {
  TzrBaseFile* file = nullptr;
  std::unique_ptr<TzrServerDataDict> dict;
  std::unique_ptr<TzrBaseStreamEngine> streams;
  std::unique_ptr<TzrBaseRecordEngine> records;
  std::unique_ptr<TzrBaseAutoIncEngine> autoInc;
  std::unique_ptr<Tzr1xIndicesEngine> indices;
#ifdef ZR_TABLE_KIT_BLOBS
  std::unique_ptr<TzrBaseBlobEngine> blobs;
#endif
};

class TableTest : public BlockLayerTest {
 protected:
  void SetUp() override {
    BlockLayerTest::SetUp();
    InitSubEngines();
  }
  void TearDown() override {
    m_tables.clear();
    BlockLayerTest::TearDown();
    DoneSubEngines();
  }

  // Creates the table file name from the definition (which is checked and
  // then owned by the table).
  TzrStatus CreateTable(const std::string& name, std::unique_ptr<TzrServerDataDict> dict, TestTable*& out) {
    auto t = std::make_unique<TestTable>();
    try {
      dict->CheckValid();
    } catch (const EzrBaseException& e) {
      return e.ToStatus();
    }
    auto file = TzrBaseFile::CreateFileObject(true, Path(name), m_bm.get());
    file->m_blockSizeIndex = dict->File(0)->blockSizeIndex;
    file->m_encryptionName = dict->encryptionEngine;
    file->m_streamEngineName = dict->streamEngine;
    ZR_RETURN_IF_ERROR(file->Open(zrAccessReadWrite, zrShareExclusive, true, false));
    t->file = file.get();
    m_files.push_back(std::move(file));
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ZR_RETURN_IF_ERROR(t->file->CreateHeader(&tx, dict->signature));
    ZR_RETURN_IF_ERROR(TzrBaseStreamEngine::CreateForFile(t->file, &tx, t->streams));
#ifdef ZR_TABLE_KIT_BLOBS
    ZR_RETURN_IF_ERROR(TzrBaseBlobEngine::CreateForDictionary(*dict, t->file, t->file, &tx, t->blobs));
#endif
    ZR_RETURN_IF_ERROR(TzrBaseRecordEngine::CreateForDictionary(*dict, t->file, &tx, t->records));
    ZR_RETURN_IF_ERROR(TzrBaseAutoIncEngine::CreateForDictionary(*dict, t->file, &tx, t->autoInc));
    ZR_RETURN_IF_ERROR(Tzr1xIndicesEngine::Create(*dict, {t->file}, &tx, t->records.get(), t->indices));
    try {
      dict->SaveToTable(*t->streams, &tx);
    } catch (const EzrBaseException& e) {
      return e.ToStatus();
    }
    ZR_RETURN_IF_ERROR(DurableCommit(&tx));
    t->dict = std::move(dict);
    m_tables.push_back(std::move(t));
    out = m_tables.back().get();
    return TzrStatus::Ok();
  }

  // Opens an existing table file: the definition comes from the file.
  TzrStatus OpenTestTable(const std::string& name, TestTable*& out) {
    auto t = std::make_unique<TestTable>();
    ZR_RETURN_IF_ERROR(OpenTable(name, t->file));
    ZR_RETURN_IF_ERROR(TzrBaseStreamEngine::CreateForFile(t->file, nullptr, t->streams));
    t->dict = std::make_unique<TzrServerDataDict>();
    try {
      t->dict->LoadFromTable(*t->streams, nullptr);
    } catch (const EzrBaseException& e) {
      return e.ToStatus();
    }
#ifdef ZR_TABLE_KIT_BLOBS
    ZR_RETURN_IF_ERROR(TzrBaseBlobEngine::CreateForDictionary(*t->dict, t->file, t->file, nullptr, t->blobs));
#endif
    ZR_RETURN_IF_ERROR(TzrBaseRecordEngine::CreateForDictionary(*t->dict, t->file, nullptr, t->records));
    ZR_RETURN_IF_ERROR(TzrBaseAutoIncEngine::CreateForDictionary(*t->dict, t->file, nullptr, t->autoInc));
    ZR_RETURN_IF_ERROR(Tzr1xIndicesEngine::Create(*t->dict, {t->file}, nullptr, t->records.get(), t->indices));
    m_tables.push_back(std::move(t));
    out = m_tables.back().get();
    return TzrStatus::Ok();
  }

  void CloseTestTable(TestTable* t) {
    CloseTable(t->file);
    std::erase_if(m_tables, [t](const auto& p) { return p.get() == t; });
  }

  // The checker's findings, one per line; empty when the file is sound.
  std::string Check(TestTable* t) {
    TzrTableCheckReport report;
    TzrStatus s = zr1xCheckTableFile(t->file, uint32_t(t->dict->GetRecordLength()), report);
    if (!s.ok()) return "cannot check: " + s.Text();
    std::string all;
    for (auto& p : report.problems) all += p + "\n";
    return all;
  }
  TzrTableCheckReport Report(TestTable* t) {
    TzrTableCheckReport report;
    EXPECT_TRUE(zr1xCheckTableFile(t->file, uint32_t(t->dict->GetRecordLength()), report).ok());
    return report;
  }

  std::vector<std::unique_ptr<TestTable>> m_tables;
};

// A definition with the fields given as (name, type, units).
struct FieldSpec {
  const char* name;
  TzrFieldType type;
  int32_t units;
};
inline std::unique_ptr<TzrServerDataDict> MakeDefinition(std::initializer_list<FieldSpec> fields) {
  auto dict = std::make_unique<TzrServerDataDict>();
  for (const FieldSpec& f : fields) dict->AddField(f.name, "", f.type, f.units, 0, false);
  return dict;
}
