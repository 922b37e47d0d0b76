// Readers of PISCES files: one file is loaded once, lists its properties and
// then reads any of them, one at a time, into a valuation.
//
// A reader reports every note and error to the PiscesLog it was made with and
// shows nothing itself. Reading a property starts the valuation afresh from
// the default template.

#ifndef KELVO_PISCES_PISCESREADER_H
#define KELVO_PISCES_PISCESREADER_H

#include <QString>
#include <QStringList>
#include <optional>
#include <span>

class TKelvo;

namespace pisces {

class PiscesReader {
 public:
  enum class LoadResult {
    kLoaded,        // parsed; at least one property
    kMalformed,     // not well-formed XML: the parser's text is in the log as an error
    kNoProperties,  // parsed, but no property to read: "No properties in file."
  };

  virtual ~PiscesReader() = default;

  // Parses the whole file and lists its properties, sorted by name ignoring
  // case. Counts every element into the log's map. Call once. The bytes
  // need not outlive the call: what a read needs is copied out of them.
  virtual LoadResult Load(std::span<const char> bytes) = 0;
  // The sorted property names; ReadProperty's index refers to this order.
  virtual QStringList PropertyNames() const = 0;
  // Reads the property at `index` into kelvo, replacing what it held: the
  // read starts it afresh from the default template. False when the read failed:
  // the reason is noted in the log (a note, not an error) and kelvo holds
  // what was written before the failure, with no table left in edit or
  // insert state.
  virtual bool ReadProperty(int index, TKelvo& kelvo) = 0;
  // Compares the file's Checksum element with the element counts; each
  // mismatch (or a missing Checksum) is an error in the log.
  virtual void CheckChecksum() = 0;
  virtual int PropertyCount() const = 0;
};

// The reason a file of that version cannot be read ("Version 1.6.1 not
// supported.", "Version 2.0 not supported."), or nothing for "1.4" and "1.5".
std::optional<QString> VersionRefusal(const QString& version);

// The Version attribute of the last Pisces element (name ignoring case) of a
// file; empty when there is none or the file does not parse.
QString ReadPiscesVersion(std::span<const char> bytes);

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESREADER_H
