// Feeds arbitrary bytes to the reader, writes whatever tree it built and
// reads that output once more. Any crash, leak or sanitizer report is a
// fault; reader error codes are expected results.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "XMLDocument.h"
#include "XMLReader.h"
#include "XMLWriter.h"

namespace {

std::string g_tempDir;  // private temporary folder for attachment files

void RemoveTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_tempDir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kelvoxml_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_tempDir = pattern;
  setenv("TMPDIR", pattern, 1);
  std::atexit(RemoveTempDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (in == nullptr) return 0;

  xml::XMLDocument document;
  std::int32_t counter = 0;
  int code = xml::ReadContent(*document.root(), in, counter);
  fclose(in);
  if (code < xml::kXMLReadOk || code > xml::kXMLNestedTooDeeply) std::abort();

  char* written = nullptr;
  size_t writtenSize = 0;
  FILE* out = open_memstream(&written, &writtenSize);
  if (out == nullptr) return 0;
  xml::WriteElement(*document.root(), out);
  fclose(out);

  if (writtenSize > 0) {
    FILE* again = fmemopen(written, writtenSize, "rb");
    if (again != nullptr) {
      xml::XMLDocument second;
      std::int32_t secondCounter = 0;
      xml::ReadContent(*second.root(), again, secondCounter);
      fclose(again);
      second.root()->Find("Chart");
    }
  }
  free(written);
  document.root()->Find("Series");
  return 0;
}
