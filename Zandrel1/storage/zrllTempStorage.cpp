// zrllTempStorage: see the header.
#include "zrllTempStorage.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr const char* kComponent = "Temporary Storage Manager";

// Takes the error number as an argument so that callers can save errno before other calls change
// it.
TzrStatus OSError(const char* action, int err) {
  return TzrStatus::Error(zrecUnknownOSError,
                          std::string(kComponent) + ": " + EzrServerOSException::OSErrorText(err, action));
}

// A file nobody else can open: nameless where possible, else a random name
// unlinked at once. Both ways mode 0600.
int OpenPrivateFile(std::string folder) {
  if (folder.empty()) folder = "/tmp";
#ifdef O_TMPFILE
  // Any failure here, such as a file system without nameless files, falls through to the named way
  // below.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  if (folder.back() != '/') folder += '/';
  // Only a name already taken is worth another try; other errors end the loop at once. The 12
  // random bytes become 24 hex digits.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[12];
    if (getrandom(random, sizeof random, 0) != sizeof random) return -1;
    static const char kDigits[] = "0123456789abcdef";
    std::string name = folder + "zrtmp_";
    for (uint8_t b : random) name += kDigits[b >> 4], name += kDigits[b & 15];
    name += ".tmp";
    // O_EXCL makes the open fail if anything, a link included, already has the name, so the file
    // is surely a new one.
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::atomic<TzrTempStorageFactory> g_tempStorageFactory{nullptr};

}  // namespace

TzrStatus Tzr1xTempStorage::Create(const std::string& path, uint8_t slotSizeIndex, uint64_t size,
                                   std::unique_ptr<TzrBaseTempStorage>& storage) {
  if (slotSizeIndex > 4) return TzrStatus::Error(zrecInvalidParameter);
  std::unique_ptr<Tzr1xTempStorage> s(new Tzr1xTempStorage());
  s->m_slotSizeIndex = slotSizeIndex;
  s->m_slotSize = 4096u << slotSizeIndex;
  // Rounds down to whole groups of 512 and adds one: 10000000 bytes in 4096-byte slots are 2441
  // slots, 4 full groups, so 5 x 512 = 2560. A size of 0 still gives 512.
  const uint64_t slots = ((size / s->m_slotSize) / 512 + 1) * 512;
  // Slot numbers are handed out as int32_t, so the total must stay within its range.
  if (slots > 0x7FFFFFFF) return TzrStatus::Error(zrecInvalidParameter);
  s->m_totalSlots = uint32_t(slots);
  s->m_fd = OpenPrivateFile(path);
  if (s->m_fd < 0) return OSError("creating the temporary storage file", errno);
  s->m_fileSize = slots * s->m_slotSize;
  // From here on a failed return closes the file through the destructor of s.
  if (::ftruncate(s->m_fd, off_t(s->m_fileSize)) != 0)
    return OSError("setting the size of the temporary storage file", errno);
  s->m_inUse.assign((slots + 7) / 8, 0);
  s->m_neverUsed = s->m_totalSlots - 1;  // slot 0 is never handed out
  storage = std::move(s);
  return TzrStatus::Ok();
}

Tzr1xTempStorage::~Tzr1xTempStorage() {
  if (m_fd >= 0) ::close(m_fd);
}

uint64_t Tzr1xTempStorage::GetUsed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return uint64_t(m_used) * m_slotSize;
}

bool Tzr1xTempStorage::HasRoom(uint32_t slots) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_freeSlots.size() + m_neverUsed >= slots;
}

// Claims a slot under the lock but writes outside it, so readers of the counters do not wait for
// the disk. When the write fails the slot is freed again, and the number left in slot must not be
// used.
TzrStatus Tzr1xTempStorage::WriteBlock(const uint8_t* buffer, int32_t& slot) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_freeSlots.empty()) {
      slot = m_freeSlots.back();
      m_freeSlots.pop_back();
    } else if (m_neverUsed > 0) {
      // With 512 slots m_neverUsed starts at 511, giving slot 1, then 510 gives slot 2.
      slot = int32_t(m_totalSlots - m_neverUsed);  // ascending from 1
      --m_neverUsed;
    } else {
      return TzrStatus::Error(zrecTempStorageFull, "Temporary Storage: Full");
    }
    m_inUse[slot / 8] |= uint8_t(1u << (slot % 8));
    ++m_used;
  }
  const ssize_t n = ::pwrite(m_fd, buffer, m_slotSize, off_t(uint64_t(slot) * m_slotSize));
  if (n != ssize_t(m_slotSize)) {
    // A short write sets no errno, so it is reported as EIO. The value is saved before Free, which
    // may cut the file and change errno.
    const int err = n < 0 ? errno : EIO;
    std::lock_guard<std::mutex> lock(m_lock);
    (void)Free(slot);
    return OSError("writing to the temporary storage file", err);
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xTempStorage::Free(int32_t slot) {
  // The range tests must come before the bitmap lookup, which they keep inside the vector. The bit
  // test refuses a second free, which would put the slot on the stack twice and hand it to two
  // writers.
  if (slot <= 0 || uint32_t(slot) >= m_totalSlots || !(m_inUse[slot / 8] & (1u << (slot % 8))))
    return TzrStatus::Error(zrecTempStorageInvalidBlock, "Temporary Storage: Invalid block number");
  m_inUse[slot / 8] &= uint8_t(~(1u << (slot % 8)));
  m_freeSlots.push_back(slot);
  if (--m_used == 0 && m_neverUsed != m_totalSlots - 1) GiveBackDisk();
  return TzrStatus::Ok();
}

void Tzr1xTempStorage::GiveBackDisk() {
  // Cutting the file to nothing frees its blocks; setting its length again
  // costs no disk until slots are written. Should either fail, the slots
  // written so far simply stay taken and are reused.
  if (::ftruncate(m_fd, 0) != 0 || ::ftruncate(m_fd, off_t(m_fileSize)) != 0) return;
  // The stack must be emptied together with the reset of m_neverUsed; otherwise the same number
  // could come once from each.
  m_freeSlots.clear();
  m_freeSlots.shrink_to_fit();
  m_neverUsed = m_totalSlots - 1;
}

// The slot stays marked in use while the lock is dropped for the read, so no WriteBlock can be
// given it before the data is in buffer. After a failed read it remains in use, and ReleaseBlock
// is needed to free it.
TzrStatus Tzr1xTempStorage::ReadBlock(int32_t slot, uint8_t* buffer) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (slot <= 0 || uint32_t(slot) >= m_totalSlots || !(m_inUse[slot / 8] & (1u << (slot % 8))))
      return TzrStatus::Error(zrecTempStorageInvalidBlock, "Temporary Storage: Invalid block number");
  }
  const ssize_t n = ::pread(m_fd, buffer, m_slotSize, off_t(uint64_t(slot) * m_slotSize));
  if (n != ssize_t(m_slotSize)) return OSError("reading from the temporary storage file", n < 0 ? errno : EIO);
  std::lock_guard<std::mutex> lock(m_lock);
  return Free(slot);
}

TzrStatus Tzr1xTempStorage::ReleaseBlock(int32_t slot) {
  std::lock_guard<std::mutex> lock(m_lock);
  return Free(slot);
}

void SetTempStorageClass(TzrTempStorageFactory factory) { g_tempStorageFactory = factory; }
TzrTempStorageFactory GetTempStorageClass() { return g_tempStorageFactory; }

// Sets the file storage only when no factory is present, so one chosen earlier through
// SetTempStorageClass stays.
void InitTempStorageClass() {
  TzrTempStorageFactory expected = nullptr;
  g_tempStorageFactory.compare_exchange_strong(expected, &Tzr1xTempStorage::Create);
}

// Clears the factory only if it is still the file storage; another one is left in place.
void DoneTempStorageClass() {
  TzrTempStorageFactory expected = &Tzr1xTempStorage::Create;
  g_tempStorageFactory.compare_exchange_strong(expected, nullptr);
}
