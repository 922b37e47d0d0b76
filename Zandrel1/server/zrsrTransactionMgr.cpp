#include "zrsrTransactionMgr.h"

#include <cstdint>

#include "zr1xJournal.h"
#include "zrllBlockFile.h"

namespace {
bool OpenCounter(TzrTransactionCounter& counter, const std::string& folder, bool inMemory,
                 bool& readOnly) {
  counter.Open(folder, inMemory, readOnly);
  return readOnly;
}
}  // namespace

TzrServerTransactionMgr::TzrServerTransactionMgr(TzrBufferManager* bufferManager,
                                                 std::string folder, bool inMemory, bool& readOnly)
    : TzrBaseTransactionMgr(bufferManager),
      m_folder(std::move(folder)),
      m_inMemory(inMemory),
      m_readOnly(OpenCounter(m_counter, m_folder, inMemory, readOnly)) {}

TzrServerTransactionMgr::~TzrServerTransactionMgr() { m_counter.Close(); }

uint64_t TzrServerTransactionMgr::NextTransactionNumber() {
  return static_cast<uint64_t>(m_counter.Next());
}

uint64_t TzrServerTransactionMgr::OldestTransactionNumber() {
  // Registration asks this holding the buffer manager's padlock; the
  // manager's padlock is never held while the buffer manager's is taken, so
  // taking it here keeps one lock order (buffer manager, then manager).
  std::lock_guard<std::mutex> guard(m_padlock);
  TzrBaseTransaction* oldest = m_oldest;
  return oldest ? oldest->m_number : static_cast<uint64_t>(INT64_MAX);
}

std::unique_ptr<TzrJournal> TzrServerTransactionMgr::CreateJournal(TzrBaseTransaction*) {
  if (m_inMemory || m_readOnly || !GetJournalClass()) return nullptr;
  std::string name = std::to_string(m_counter.Next()) + "." + GetJournalExtension();
  return CreateJournalEngine(JoinPath(m_folder, name));
}
