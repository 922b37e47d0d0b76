// ValFile.cpp - reading and writing the valuation file (format in ValFile.h).

#include "ValFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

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

}  // namespace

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

int CutChunkKind(std::span<const unsigned char> file) {
    size_t pos = kValHeaderSize;
    while (pos < file.size()) {
        const size_t left = file.size() - pos;
        const unsigned char* h = file.data() + pos;
        if (left < 2) return kLoadCutUnreadKind;
        const uint16_t kind = U16(h);
        if (left < kChunkHeaderSize) return kind;  // the header itself is cut
        const uint16_t size = U16(h + 2);
        if (size == 0) break;                      // every scan ends here
        if (size > left) return kind;              // its data runs past the end
        pos += size;
    }
    return kLoadWhole;
}

PLoadAccount AccountChunks(std::span<const unsigned char> file) {
    PLoadAccount account{};
    size_t pos = kValHeaderSize;
    int number = 0;
    // A chunk header that is not whole is a cut, which CutChunkKind tells.
    while (pos < file.size() && file.size() - pos >= kChunkHeaderSize) {
        const size_t left = file.size() - pos;
        const unsigned char* h = file.data() + pos;
        const uint16_t kind = U16(h);
        const uint16_t size = U16(h + 2);
        const size_t dataSize = KindDataSize(kind);
        ++number;
        const bool known = dataSize > 0;
        if (size < kChunkHeaderSize + 1 && !(size == kChunkHeaderSize && !known)) {
            // Size 0 ends every scan, 1 to 8 its own kind's (the others step
            // into its header). With nothing after its header nothing is lost.
            if (left > kChunkHeaderSize) {
                account.stopRecord = number;
                account.stopOffset = static_cast<long long>(pos);
                account.stopSize = size;
                account.stopLeft = static_cast<long long>(left);
            }
            break;
        }
        if (size > left) break;  // cut inside its data
        const size_t unkept = !known ? size : size > dataSize + kChunkHeaderSize ? size - dataSize - kChunkHeaderSize : 0;
        if (unkept > 0 && account.unkeptCount++ == 0) {
            account.unkeptRecord = number;
            account.unkeptOffset = static_cast<long long>(pos);
            account.unkeptKind = kind;
            account.unkeptBytes = static_cast<long long>(unkept);
        }
        pos += size;
    }
    return account;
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
    // Opened without waiting, so a named pipe with no writer cannot hold the
    // caller up; only a regular file is read (a pipe, device or folder fails
    // as a file that cannot be opened).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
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
