// zrsdServerDataDict: the definition stored in a table file.
#include "zrsdServerDataDict.h"

#include <cstring>

#include "zr1xCipher.h"

// Validates a table definition and carries it between memory and the table's "DICT" stream.
// SaveToTable goes through SaveToMemory, so both give the same bytes: checks first, then the
// upgrade, then serialization. LoadFromTable runs the other way and leaves the definition locked.
void TzrServerDataDict::Fail(int32_t code, std::string text) const {
  throw EzrServerDataDictException(code, std::move(text));
}

void TzrServerDataDict::CheckValid() {
  TzrDataDictionary::CheckValid();
  zrCheck<EzrServerDataDictException>(CheckFileHeaderAccess(signature));
  zrCheck<EzrBaseSubEngineException>(TzrBaseSubEngine::ValidateAllKinds(*this));
}

int32_t TzrServerDataDict::GetBlockSize(int blockSizeIndex) const {
  const int32_t size = zrBlockSizeOfIndex(blockSizeIndex);
  if (encryptionEngine.empty() || size == 0) return size;
  uint32_t overhead = 0;
  zrCheck<EzrServerDataDictException>(
      GetEncryptionBlockOverhead(encryptionEngine, zrEncryptionUserList, uint8_t(blockSizeIndex), overhead));
  return size - int32_t(overhead);
}

void TzrServerDataDict::LoadFromTable(TzrBaseStreamEngine& streams, TzrBaseTransaction* tx) {
  TzrMemoryStream stream;
  TzrStatus s = streams.ReadStream(tx, "DICT", stream);
  if (s.Code() == zrecObjectNotFound)
    Fail(zrecCannotOpenFile, zrFormat("The data dictionary is missing (%s)", streams.File()->m_name.c_str()));
  zrCheck<EzrServerDataDictException>(s);
  // A definition loaded before is still read-only, so the flag is dropped for the reload and set
  // again once the signature is in place.
  SetReadOnly(false);
  LoadFromStream(stream);
  // Copied after the stream is parsed, so the file's own signature is the one kept and later
  // checked.
  std::memcpy(signature, streams.File()->m_signature, 4);
  SetReadOnly(true);
}

void TzrServerDataDict::SaveToMemory(TzrMemoryStream& stream) {
  CheckValid();
  UpgradeToVersion2();
  // Emptied only after the check and upgrade, so a throw there leaves the caller's bytes alone.
  stream.clear();
  SaveToStream(stream);
}

void TzrServerDataDict::SaveToTable(TzrBaseStreamEngine& streams, TzrBaseTransaction* tx) {
  TzrMemoryStream stream;
  SaveToMemory(stream);
  zrCheck<EzrServerDataDictException>(streams.WriteStream(tx, "DICT", stream));
}
