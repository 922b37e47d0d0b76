// ValFile.cpp - reading and writing the valuation file (format in ValFile.h).

#include "ValFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<int> g_failSaveAt{0};     // test hook, see TEST_FailSaveAt
std::atomic<unsigned> g_tempCounter{0};  // makes temporary names unique within the process

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutU16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8) out.push_back(static_cast<unsigned char>(v & 0xFF));
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void TEST_FailSaveAt(int step) { g_failSaveAt = step; }

void ReadRecords(std::span<const unsigned char> file, PDataRecordList& list) {
    const size_t dataSize = KindDataSize(list.Kind());
    size_t pos = kValHeaderSize;
    while (pos <= file.size() && file.size() - pos >= kChunkHeaderSize) {
        const unsigned char* h = file.data() + pos;
        const uint16_t kind = U16(h);
        const uint16_t size = U16(h + 2);
        const uint32_t flags = U32(h + 4);
        if (size == 0) break;
        if (kind == list.Kind()) {
            if (size < kChunkHeaderSize + 1) break;  // record discarded, scan of this kind ends
            auto record = list.NewRecord();
            size_t want = size - kChunkHeaderSize;
            uint16_t keptSize = size;
            if (want > dataSize) {  // surplus beyond the kind's data is skipped
                want = dataSize;
                keptSize = static_cast<uint16_t>(dataSize + kChunkHeaderSize);
            }
            const size_t have = std::min(want, file.size() - pos - kChunkHeaderSize);
            std::memcpy(record->Data(), h + kChunkHeaderSize, have);
            record->SetHeader(kind, keptSize, flags);
            list.Append(std::move(record));
        }
        pos += size;
    }
}

std::vector<unsigned char> EncodeValuation(std::span<const PDataRecordList* const> lists) {
    std::vector<unsigned char> out(kValHeaderSize, 0);
    for (const PDataRecordList* list : lists) {
        for (const auto& record : *list) {
            if (record->Deleted()) continue;
            const uint16_t size = record->StoredSize();
            PutU16(out, record->Kind());
            PutU16(out, size);
            PutU32(out, record->Flags());
            const auto* data = reinterpret_cast<const unsigned char*>(record->Data());
            out.insert(out.end(), data, data + (size - kChunkHeaderSize));
        }
    }
    return out;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        data.insert(data.end(), buf, buf + r);
    }
    ::close(fd);
    if (ok) bytes.swap(data);
    return ok;
}

bool WriteFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    if (path.empty()) return false;
    // The temporary file is created beside the target so the rename stays
    // within one file system; the kernel applies the process umask to 0666.
    if (g_failSaveAt == 1) return false;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(g_tempCounter++) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return false;

    // Replacing a file keeps its permissions.
    struct stat st;
    bool ok = ::stat(path.c_str(), &st) != 0 || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && g_failSaveAt != 2 && WriteAll(fd, bytes.data(), bytes.size());
    ok = ok && g_failSaveAt != 3 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0 && g_failSaveAt != 4;
    ok = ok && closed;
    ok = ok && g_failSaveAt != 5 && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here leaves the new file in
    // place, so it is not reported.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
