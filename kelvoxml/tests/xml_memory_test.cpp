// No exception leaves the library: every allocation of a whole build, save
// and read cycle is made to fail in turn, and the cycle must still run to its
// end through the interfaces without an exception reaching the caller and
// without leaving a temporary file behind.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "KelvoXML.h"
#include "XMLTestFiles.h"

namespace {

// Allocation number g_failAt (counting from 1 after arming) throws.
std::atomic<long> g_countdown{0};  // 0: disarmed

void* Allocate(std::size_t size) {
  long left = g_countdown.load();
  if (left > 0 && g_countdown.fetch_sub(1) == 1) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// One cycle through the interfaces; every result that may be null is checked
// as a careful caller would.
void Cycle(const std::string& path) {
  xml::XMLDocumentInterface* doc = NewXMLDocument();
  if (doc == nullptr) return;
  xml::XMLElementInterface* root = doc->Root();
  root->AddDeclaration();
  root->AddComment("Kelvo Tessivar Chart");
  if (xml::XMLElementInterface* chart = root->AddChild("Chart")) {
    chart->SetAttribute("Title", "A title long enough to need its own heap block");
    if (xml::XMLElementInterface* series = chart->AddChild("Series")) {
      series->SetAttributeInt("MarksStyle", 4);
      series->SetAttributeBool("MarksVisible", true);
      series->SetAttributeDouble("Weight", 12.5, 2);
      series->GetAttributeDouble("Weight");
      series->SetText("some text that is also long enough for the heap");
    }
  }
  doc->Save(path.c_str());
  doc->Check();
  doc->Release();

  doc = NewXMLDocument();
  if (doc == nullptr) return;
  if (doc->Open(path.c_str())) doc->Parse();
  doc->Root()->Find("Series");
  doc->Release();
}

}  // namespace

TEST(OutOfMemory, NoExceptionLeavesTheLibrary) {
  xmltest::ScratchFolder dir;
  const std::string path = dir / "chart.cht";
  int exceptions = 0;
  long failAt = 1;
  for (;; ++failAt) {
    g_countdown = failAt;
    try {
      Cycle(path);
    } catch (...) {
      ++exceptions;
    }
    const bool injected = g_countdown.load() <= 0;
    g_countdown = 0;
    for (const std::string& name : dir.Files()) {
      if (name == "chart.cht") continue;
      ADD_FAILURE() << "stray file " << name << " after failing allocation " << failAt;
      std::remove((dir / name).c_str());
    }
    if (!injected) break;  // the cycle ran without reaching the failing allocation
  }
  EXPECT_EQ(exceptions, 0);
  EXPECT_GT(failAt, 20);  // the cycle really allocates; every one of those failed once
}
