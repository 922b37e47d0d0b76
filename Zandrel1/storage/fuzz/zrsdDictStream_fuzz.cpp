// Fuzz target: the dictionary stream reader.
//
// Any byte string either loads as a definition or fails with an engine
// exception, leaving a new, cleared definition. A definition that loads must
// write back to a stream that loads again to an equal definition. The same
// bytes also go through the single-index reader.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "zrsdDataDictionary.h"
#include "zrsdDictStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  TzrFilerReader indexReader(bytes);
  std::unique_ptr<TzrIndexDescriptor> index;
  if (ReadIndexDescriptor(indexReader, index).ok()) {
    if (!index || indexReader.Position() > size) std::abort();
    (void)index->KeyDescriptor()->GetKeyLength();
  }

  TzrDataDictionary d;
  size_t position = 0;
  try {
    d.LoadFromStream(bytes, position);
  } catch (const EzrBaseException&) {
    TzrDataDictionary fresh;
    if (!d.IsEqual(fresh) || d.DataLength() != 0) std::abort();  // not back in the new state
    return 0;
  }
  if (position > size) std::abort();

  for (int i = 0; i < d.IndexCount(); ++i) {
    const TzrBaseKeyDescriptor* key = d.Index(i)->KeyDescriptor();
    if (!key || key->GetKeyLength() < 0) std::abort();
  }
  for (int i = 0; i < d.FieldCount(); ++i) {
    const TzrFieldDescriptor* f = d.Field(i);
    if (f->offset < 0 || f->length < 0 || int64_t{f->offset} + f->length > d.DataLength())
      std::abort();
  }

  std::vector<uint8_t> out;
  d.SaveToStream(out);
  TzrDataDictionary again;
  again.LoadFromStream(out);  // must not raise: an accepted definition writes back readable
  if (!again.IsEqual(d)) std::abort();
  return 0;
}
