// File helpers shared by the XML library tests.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include <gtest/gtest.h>

#include "KelvoXML.h"

namespace xmltest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fixture file from tests/data.
inline std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("KELVO_TEST_DIR");
  return std::string(dir ? dir : "kelvoxml/tests") + "/data/" + name;
}

// A fresh folder that is removed with everything in it at the end of a test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvoxml_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  const std::string& path() const { return m_path; }
  // Names of the files in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string m_path;
};

// A document from the shared library's export, released at scope end.
struct DocumentDeleter {
  void operator()(xml::XMLDocumentInterface* d) const { d->Release(); }
};
using Document = std::unique_ptr<xml::XMLDocumentInterface, DocumentDeleter>;
inline Document NewDocument() { return Document(NewXMLDocument()); }

}  // namespace xmltest
