// Writers of PISCES files: one document, any number of valuations in it.
//
// A writer reports its notes (values the program does not hold, written as
// fixed texts) to the PiscesLog it was made with, and counts the elements
// that the closing CheckSum element lists into the log's map.

#ifndef KELVO_PISCES_PISCESWRITER_H
#define KELVO_PISCES_PISCESWRITER_H

#include <QByteArray>

namespace pisces {

class PiscesWriter {
 public:
  virtual ~PiscesWriter() = default;
  // Starts the document: the root element and its attributes.
  virtual void BeginDocument() = 0;
  // Appends one property for the current contents of the valuation, which
  // the caller has calculated (valuation, then DCF) before.
  virtual void WriteProperty() = 0;
  // Closes the document with the element counts.
  virtual void EndDocument() = 0;
  // The document as UTF-8 bytes, indented; false when it cannot be made.
  virtual bool SaveToBuffer(QByteArray* out) = 0;
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESWRITER_H
