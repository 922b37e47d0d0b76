// The one exported function of the XML document library.
#include "KelvoXML.h"
#include "XMLDocument.h"

extern "C" xml::XMLDocumentInterface* NewXMLDocument() {
  try {
    return new xml::XMLDocument();
  } catch (...) {
    return nullptr;
  }
}
