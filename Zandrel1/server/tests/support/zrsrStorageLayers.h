// The storage layer's registries for a test that runs whole engines: a
// member declared before the engines brings them up first and takes them
// down last.
#pragma once

#include "zr1xFileHeader.h"
#include "zrsrSubEngine.h"

namespace zrtest {

struct StorageLayers {
  StorageLayers() {
    InitBlockLayer();
    InitSubEngines();
  }
  ~StorageLayers() {
    DoneSubEngines();
    DoneBlockLayer();
  }
  StorageLayers(const StorageLayers&) = delete;
  StorageLayers& operator=(const StorageLayers&) = delete;
};

}  // namespace zrtest
