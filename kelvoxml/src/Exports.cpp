// Exported function of the XML document library.
