// zr1xBlobEngine: BLOBs as heap items.
#include "zrsrSubEngine.h"

void Init1xBlobEngines() {}
void Done1xBlobEngines() {}
