// zrsrTransactionMgr: the transaction manager of one database folder.
//
// Numbers transactions from the folder's counter file (zrsrTransactionCounter)
// and makes the journal of a fail-safe commit in the folder ("<n>.z$1", n a
// fresh transaction number so no two journals share a name).
//
// Thread safety: as the block transaction manager (numbers are taken under
// its padlock; the counter itself is atomic).
#pragma once

#include <string>

#include "zrllBlockTransaction.h"
#include "zrsrTransactionCounter.h"

class TzrServerTransactionMgr final : public TzrBaseTransactionMgr {
 public:
  // readOnly: in and out; becomes true when the counter file can be neither
  // opened nor created.
  TzrServerTransactionMgr(TzrBufferManager* bufferManager, std::string folder, bool inMemory,
                          bool& readOnly);
  ~TzrServerTransactionMgr() override;  // writes the counter back

  uint64_t NextTransactionNumber() override;
  // The number of the oldest running transaction; INT64_MAX when none runs.
  uint64_t OldestTransactionNumber() override;
  // None for an in-memory or read-only folder or without a journal class.
  std::unique_ptr<TzrJournal> CreateJournal(TzrBaseTransaction* tx) override;

  const TzrTransactionCounter& Counter() const { return m_counter; }

 private:
  const std::string m_folder;
  const bool m_inMemory;
  TzrTransactionCounter m_counter;  // before m_readOnly, which opens it
  const bool m_readOnly;
};
