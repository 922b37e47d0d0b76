/*
 * Converts between the dataset side's field and index definitions and the engine's data
 * dictionary. Both directions rest on lists of names joined by semicolons: reading a dictionary
 * joins the key fields' names, building one splits them again and turns each into a field number.
 * Building adds the fields before the indexes, because index definitions refer to fields by name
 * and are looked up in the same dictionary. Case and direction can be given for a whole index or
 * field by field, and both forms are merged or derived here.
 */
#include "zrdbTableDefs.h"

#include <strings.h>

#include <algorithm>

#include "zrdbConversion.h"
#include "zrdbErrors.h"

namespace {

bool IsTextType(TzrFieldType t) {
  return t == zrtChar || t == zrtWideChar || t == zrtShortString || t == zrtNullString || t == zrtWideString;
}

// Ignores case, so a field listed as "NAME" in one list still matches "Name" in another.
bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return strcasecmp(n.c_str(), name.c_str()) == 0; });
}

void AppendName(std::string& list, const std::string& name) {
  if (!list.empty()) list += ';';
  list += name;
}

}  // namespace

// Splits at each semicolon and trims blanks and tabs: " Id ; ;Name" gives "Id" and "Name".
std::vector<std::string> zrSplitFieldNames(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= the text after the last separator gets its turn too; start then becomes size + 1 and
  // the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    const size_t b = name.find_first_not_of(" \t");
    const size_t e = name.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(name.substr(b, e - b + 1));
    start = end + 1;
  }
  return out;
}

std::vector<TIndexDef> zrIndexDefsFromDictionary(const TzrDataDictionary& dictionary) {
  std::vector<TIndexDef> defs;
  for (int i = 0; i < dictionary.IndexCount(); ++i) {
    const TzrIndexDescriptor& index = *dictionary.Index(i);
    TIndexDef def;
    def.name = index.name;
    if (!index.allowDuplicates) def.options |= ixUnique;
    if (i == dictionary.DefaultIndex()) def.options |= ixPrimary;
    // Both flags below start true, so a key without fields must not get here: it would be marked
    // caseless and descending.
    if (const TzrCompKeyDescriptor* key = index.CompKey(); key && key->KeyFieldCount() > 0) {
      bool allCaseless = true, allDescending = true;
      for (int k = 0; k < key->KeyFieldCount(); ++k) {
        const TzrKeyFieldDescriptor& kf = *key->GetKeyField(k);
        const TzrFieldDescriptor* field = kf.FieldDescriptor();
        const std::string name = field ? field->name : std::string();
        AppendName(def.fields, name);
        const auto* text = dynamic_cast<const TzrTextKeyFieldDescriptor*>(&kf);
        // A key field that is not text counts as case-sensitive, so one integer in the key is
        // enough to withhold ixCaseInsensitive, while the caseless text fields are still listed.
        if (text && text->ignoreCase) AppendName(def.caseInsFields, name);
        else allCaseless = false;
        if (!kf.ascending) AppendName(def.descFields, name);
        else allDescending = false;
      }
      if (allCaseless) def.options |= ixCaseInsensitive;
      if (allDescending) def.options |= ixDescending;
    }
    defs.push_back(std::move(def));
  }
  return defs;
}

void zrBuildTableDictionary(const TzrComponent& owner, const std::vector<TFieldDef>& fieldDefs,
                            const std::vector<TIndexDef>& indexDefs, int64_t blockSize, bool withoutIndexes,
                            TzrDataDictionary& dictionary) {
  dictionary.File(0)->SetBlockSize(blockSize);
  for (const TFieldDef& def : fieldDefs) {
    if (!TzrBaseVclFieldMapper::AddFieldForDef(dictionary, def))
      owner.RaiseErrorFmt(zrecInvalidFieldType, "Field type \"%s\" specified for field \"%s\" is not supported",
                          FieldTypeName(def.dataType), def.name.c_str());
  }
  if (withoutIndexes) {
    // Goes from the last index down, so that a removal does not shift the numbers still to be
    // visited.
    for (int i = dictionary.IndexCount() - 1; i >= 0; --i) dictionary.RemoveIndex(i);
    return;
  }
  for (const TIndexDef& def : indexDefs) {
    if (strcasecmp(def.name.c_str(), kzrSequentialAccessIndex) == 0) continue;
    std::vector<std::string> fields = zrSplitFieldNames(def.fields);
    // The cut comes before the lookup, so an unknown name in seventeenth place raises nothing.
    if (fields.size() > static_cast<size_t>(kzrMaxIndexDefFields)) fields.resize(kzrMaxIndexDefFields);
    const std::vector<std::string> caseless = zrSplitFieldNames(def.caseInsFields);
    const std::vector<std::string> descending = zrSplitFieldNames(def.descFields);
    // All names are resolved before the index is added, so an unknown field raises with this index
    // not yet in the dictionary, though the fields and earlier indexes already are.
    std::vector<int> numbers;
    for (const std::string& name : fields) {
      const int n = dictionary.GetFieldFromName(name);
      if (n < 0) owner.RaiseErrorFmt("Field '%s' not found", name.c_str());
      numbers.push_back(n);
    }
    TzrIndexDescriptor* index = dictionary.AddIndex(def.name, 0, !(def.options & ixUnique), std::string());
    TzrCompKeyDescriptor* key = index->CompKey();
    for (size_t k = 0; k < numbers.size(); ++k) {
      const TzrFieldDescriptor& field = *dictionary.Field(numbers[k]);
      TzrKeyFieldDescriptor* kf;
      // Only text fields get the key class that carries ignoreCase; for other types a caseless
      // request is dropped silently.
      if (IsTextType(field.fieldType)) {
        auto* text = static_cast<TzrExtTextKeyFieldDescriptor*>(
            key->AddKeyField(numbers[k], &TzrExtTextKeyFieldDescriptor::StaticClass()));
        text->ignoreCase = (def.options & ixCaseInsensitive) || Listed(caseless, fields[k]);
        kf = text;
      } else {
        kf = key->AddKeyField(numbers[k]);
      }
      // The option for the whole index wins: with ixDescending set, descFields no longer matters.
      kf->ascending = !((def.options & ixDescending) || Listed(descending, fields[k]));
    }
    // The index just added is the last one. When several definitions carry ixPrimary, the last of
    // them becomes the default.
    if (def.options & ixPrimary) dictionary.SetDefaultIndex(dictionary.IndexCount() - 1);
  }
}
