// The document object behind NewXMLDocument, with its file holder and file
// helpers. Save writes through SafeFile::ReplaceFile: a temporary file beside
// the target, synced and renamed over it, keeping the target's mode.
//
// Source states of a document (the file that Parse and Check read):
//
//   no source --Open--> open --Parse--> no source (closed after reading)
//       ^                |  \--Check--> open (read to its end)
//       |                |--Close--> no source
//       +-- Save ok -----+ (the saved file becomes the open source)
//
// A failed Save leaves the source as it was.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "KelvoXML.h"
#include "XMLElement.h"

namespace xml {

// Holds one buffered file stream, opened in binary mode.
class XMLFile {
 public:
  XMLFile() = default;
  XMLFile(const XMLFile&) = delete;
  XMLFile& operator=(const XMLFile&) = delete;
  ~XMLFile() { Close(); }

  // Require that no stream is open. False when the file cannot be opened.
  bool OpenRead(const std::string& path) { return OpenMode(path, "rb"); }
  // For content files in the temporary folder: a symbolic link is never
  // followed, and a file is only ever made new (private to the user), never
  // written over an existing one.
  bool OpenPrivateRead(const std::string& path) { return OpenPrivate(path, O_RDONLY, "rb"); }
  bool OpenPrivateCreate(const std::string& path) {
    return OpenPrivate(path, O_WRONLY | O_CREAT | O_EXCL, "wb");
  }
  void Close();

  std::FILE* stream() const { return m_stream; }
  const std::string& path() const { return m_path; }

 private:
  bool OpenMode(const std::string& path, const char* mode);
  bool OpenPrivate(const std::string& path, int flags, const char* mode);
  bool Opened(std::FILE* stream, const std::string& path);

  std::FILE* m_stream = nullptr;  // null when closed
  std::string m_path;             // the path last opened
};

// File helpers for the content files of "Embedded" elements.
struct XMLFileSystem {
  // The program's private temporary folder, ending in "/": "Kelvo
  // Tessivar-<uid>" in the system's temporary folder ($TMPDIR, else "/tmp"),
  // made when missing. Empty when it cannot be used: not a folder of this
  // user's own, or open to other users and not made private again.
  static std::string TemporaryFolder();

  // Creates the content file `path` with `bytes`, only as a new file: an
  // existing file is never written over, except one that this process made
  // itself as a content file (an earlier save of an attachment of that
  // name), which is removed and made anew. False when nothing was written.
  // Safe to call from several threads.
  static bool CreateContentFile(const std::string& path, std::string_view bytes);
};

class XMLDocument final : public XMLDocumentInterface {
 public:
  XMLDocument() : m_root(std::make_unique<XMLElement>(this)) {}
  XMLDocument(const XMLDocument&) = delete;
  XMLDocument& operator=(const XMLDocument&) = delete;
  ~XMLDocument() override;

  bool Open(const char* path) override;
  int Parse() override;
  bool Save(const char* path) override;
  void Close() override;
  int Check() override;
  int ErrorOffset() override { return m_errorOffset; }
  XMLElementInterface* Root() override { return m_root.get(); }
  void Release() override;

  XMLElement* root() const { return m_root.get(); }
  XMLFile& source() { return m_source; }
  std::int32_t counter() const { return m_counter; }

 private:
  std::unique_ptr<XMLElement> m_root;  // never null; owns the whole tree
  XMLFile m_source;                    // what Parse and Check read
  std::int32_t m_counter = 0;          // closed elements counted by the last read
  std::int32_t m_errorOffset = -1;     // where a reader error ended the last read; -1: none
};

}  // namespace xml
