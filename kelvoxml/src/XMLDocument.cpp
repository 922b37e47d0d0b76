#include "XMLDocument.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "XMLAssert.h"
#include "XMLGuard.h"
#include "XMLReader.h"
#include "XMLWriter.h"

namespace xml {

// --- XMLFile ----------------------------------------------------------------

bool XMLFile::OpenMode(const std::string& path, const char* mode) {
  XML_ASSERT(m_stream == nullptr);
  m_stream = std::fopen(path.c_str(), mode);
  if (m_stream == nullptr) return false;
  m_path = path;
  return true;
}

void XMLFile::Close() {
  if (m_stream != nullptr) {
    std::fclose(m_stream);
    m_stream = nullptr;
  }
}

// --- XMLFileSystem ------------------------------------------------------------

std::string XMLFileSystem::TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string XMLFileSystem::FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool XMLFileSystem::CreateTemp(std::string pattern, const std::string& path,
                               TempFile& temp) noexcept {
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  temp.path = std::move(pattern);
  // mkstemp makes the file private; give it the mode the target has, or the
  // mode a newly created file would get.
  struct stat target;
  mode_t mode;
  if (::stat(path.c_str(), &target) == 0) {
    mode = target.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  temp.stream = ::fdopen(fd, "wb");
  if (temp.stream == nullptr) {
    ::close(fd);
    DiscardTemp(temp);
    return false;
  }
  return true;
}

bool XMLFileSystem::CommitTemp(TempFile& temp, const std::string& path,
                               const std::string& folder) noexcept {
  bool ok = std::fflush(temp.stream) == 0 && !std::ferror(temp.stream) &&
            ::fsync(::fileno(temp.stream)) == 0;
  ok = (std::fclose(temp.stream) == 0) && ok;
  temp.stream = nullptr;
  if (!ok || ::rename(temp.path.c_str(), path.c_str()) != 0) {
    DiscardTemp(temp);
    return false;
  }
  temp.path.clear();
  // Make the rename itself durable.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

void XMLFileSystem::DiscardTemp(TempFile& temp) noexcept {
  if (temp.stream != nullptr) {
    std::fclose(temp.stream);
    temp.stream = nullptr;
  }
  if (!temp.path.empty()) {
    ::unlink(temp.path.c_str());
    temp.path.clear();
  }
}

// --- XMLDocument --------------------------------------------------------------

XMLDocument::~XMLDocument() {
  m_root.reset();
  m_source.Close();
}

bool XMLDocument::Open(const char* path) {
  return Guarded(false, [&] {
    m_source.Close();
    if (path == nullptr || *path == '\0') return false;
    return m_source.OpenRead(path);
  });
}

int XMLDocument::Parse() {
  int result = ReadContent(*m_root, m_source.stream(), m_counter);
  m_source.Close();
  return result;
}

bool XMLDocument::Save(const char* path) {
  return Guarded(false, [&] {
    if (path == nullptr || *path == '\0') return false;
    std::string target = path;
    bool saved = XMLFileSystem::ReplaceFile(target, [&](std::FILE* out) {
      WriteElement(*m_root, out);
      return !std::ferror(out);
    });
    if (!saved) return false;
    m_source.Close();
    return m_source.OpenRead(target);
  });
}

void XMLDocument::Close() { m_source.Close(); }

int XMLDocument::Check() {
  m_counter = 0;
  // What is read goes below a scratch root that is thrown away, so the
  // caller's tree, and every pointer into it, stays as it was.
  GuardedVoid([&] {
    XMLElement scratch(this);
    ReadContent(scratch, m_source.stream(), m_counter);
  });
  return m_counter;
}

void XMLDocument::Release() { delete this; }

}  // namespace xml
