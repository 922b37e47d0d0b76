// zrsqlCursorHandles: the 32-bit handles under which an in-process caller
// finds a statement's result cursor again.
//
// A handle is never 0 and is never reused while registered. It never
// outlives its cursor: freeing the cursor forgets its handle, so a stale
// handle finds nothing instead of a freed cursor.
//
// Thread safe: one lock guards the table.
#pragma once

#include <cstdint>

class TzrAbstractCursor;
class TzrServerCursor;

// The cursor's handle (the same one on a second call).
uint32_t zrSqlCursorHandle(TzrServerCursor& cursor);
// The registered cursor of a handle; none for 0, an unknown or a forgotten one.
TzrAbstractCursor* zrSqlCursorFromHandle(uint32_t handle);
void zrSqlForgetCursorHandle(uint32_t handle);
