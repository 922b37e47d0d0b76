#include "XMLDocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "SafeFile.h"
#include "XMLAssert.h"
#include "XMLGuard.h"
#include "XMLReader.h"
#include "XMLWriter.h"

namespace xml {

// --- XMLFile ----------------------------------------------------------------

bool XMLFile::OpenMode(const std::string& path, const char* mode) {
  XML_ASSERT(m_stream == nullptr);
  return Opened(std::fopen(path.c_str(), mode), path);
}

bool XMLFile::OpenPrivate(const std::string& path, int flags, const char* mode) {
  XML_ASSERT(m_stream == nullptr);
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) ::close(fd);
  return Opened(stream, path);
}

bool XMLFile::Opened(std::FILE* stream, const std::string& path) {
  m_stream = stream;
  if (m_stream == nullptr) return false;
  // The system opens a folder for reading too, but it holds no bytes to read.
  struct stat st;
  if (::fstat(::fileno(m_stream), &st) == 0 && S_ISDIR(st.st_mode)) {
    Close();
    return false;
  }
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
  folder += "Kelvo Tessivar-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // Anyone may have made the name first in a shared folder: it must be a
  // real folder (not a link) of this user's, closed to everyone else.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::string();
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::string();
  folder.push_back('/');
  return folder;
}

namespace {
std::mutex g_contentFilesLock;
std::set<std::string> g_contentFiles;  // content files this process made; GUARDED_BY(g_contentFilesLock)
}  // namespace

bool XMLFileSystem::CreateContentFile(const std::string& path, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(g_contentFilesLock);
  XMLFile content;
  if (!content.OpenPrivateCreate(path)) {
    if (errno != EEXIST || g_contentFiles.count(path) == 0) return false;
    // Our own earlier content file: made anew, still never through a name
    // that someone else put there in the meantime.
    if (::unlink(path.c_str()) != 0 || !content.OpenPrivateCreate(path)) {
      g_contentFiles.erase(path);
      return false;
    }
  }
  g_contentFiles.insert(path);
  const bool written =
      (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), content.stream()) == bytes.size()) &&
      std::fflush(content.stream()) == 0;
  return written;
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
  int result = ReadContent(*m_root, m_source.stream(), m_counter, &m_errorOffset);
  m_source.Close();
  return result;
}

bool XMLDocument::Save(const char* path) {
  return Guarded(false, [&] {
    if (path == nullptr || *path == '\0') return false;
    std::string target = path;
    bool saved = SafeFile::ReplaceFile(target, [&](std::FILE* out) {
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
    ReadContent(scratch, m_source.stream(), m_counter, &m_errorOffset);
  });
  return m_counter;
}

void XMLDocument::Release() { delete this; }

}  // namespace xml
