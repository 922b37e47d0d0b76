// zr1xHeapEngine: heap data blocks and their map.
#include "zrsrSubEngine.h"

void Init1xHeapEngines() {}
void Done1xHeapEngines() {}
