// zrsdServerDataDict: a table definition as the server holds it for an open
// or new table.
//
// It is stored in and read from the table file's "DICT" stream through the
// table's stream engine; its validation also checks that the file format and
// every sub-engine it names are registered; its block sizes are the usable
// sizes left by the table's encryption engine. A definition read from a
// table is read-only (every change fails with 15500) until Unlock.
//
// Failures are EzrServerDataDictException (or the exception of the check or
// stream that failed), like every dictionary operation.
#pragma once

#include "zr1xStreamEngine.h"
#include "zrsdDataDictionary.h"

class TzrServerDataDict final : public TzrDataDictionary {
 public:
  // The dictionary's checks, then the file format (15414 / 15504), then
  // every registered sub-engine kind (15503, 15491, 15495).
  void CheckValid() override;
  // Block size of the index minus the encryption engine's overhead.
  int32_t GetBlockSize(int blockSizeIndex) const override;
  // Reads the "DICT" stream (9992 "The data dictionary is missing (<file>)"
  // when none is stored), takes the file header's signature and becomes
  // read-only.
  void LoadFromTable(TzrBaseStreamEngine& streams, TzrBaseTransaction* tx);
  // Checks, upgrades a version-1 definition to version 2 and writes the
  // "DICT" stream; nothing is written when the check fails.
  void SaveToTable(TzrBaseStreamEngine& streams, TzrBaseTransaction* tx);
  // The same check and upgrade; stream gets the bytes SaveToTable writes.
  void SaveToMemory(TzrMemoryStream& stream);
  // The upgrade alone, for a table that writes its "DICT" stream later.
  using TzrDataDictionary::UpgradeToVersion2;
  void Unlock() { SetReadOnly(false); }

 protected:
  [[noreturn]] void Fail(int32_t code, std::string text = {}) const override;
};
