// The PISCES validator and 1.4/1.5 reader under libFuzzer: any bytes are
// validated, loaded, checked against their checksum, and every listed
// property (up to a few) is read into a new valuation. Failures must be
// reported, never crash or leak.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Kelvo.h"
#include "Pisces15Reader.h"
#include "PiscesValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
  (void)pisces::VersionRefusal(pisces::ReadPiscesVersion(bytes));
  pisces::PiscesValidator validator;
  validator.schemaPath = QStringLiteral(PISCES_TEST_SCHEMAS);  // the tests' stand-in schema
  QString version;
  (void)validator.Validate(bytes, &version);
  pisces::PiscesLog log;
  pisces::Pisces15Reader reader(log, {QString(), 5});
  if (reader.Load(bytes) != pisces::PiscesReader::LoadResult::kLoaded) return 0;
  reader.CheckChecksum();
  (void)reader.PropertyNames();
  const int count = reader.PropertyCount() < 4 ? reader.PropertyCount() : 4;
  for (int i = 0; i < count; ++i) {
    TKelvo kelvo;
    (void)reader.ReadProperty(i, kelvo);
  }
  return 0;
}
