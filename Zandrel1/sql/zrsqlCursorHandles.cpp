// Result cursor handles.
#include "zrsqlCursorHandles.h"

#include <map>
#include <mutex>

#include "zrsrServerCursor.h"

namespace {
// Maps numbers to live server cursors, with each registration hooking the cursor's freeing to
// erase its entry.
std::mutex g_handleLock;
std::map<uint32_t, TzrAbstractCursor*> g_handles;  // GUARDED_BY(g_handleLock)
uint32_t g_nextHandle = 1;                          // GUARDED_BY(g_handleLock)
}  // namespace

uint32_t zrSqlCursorHandle(TzrServerCursor& cursor) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  // Searches by address, so a repeat call neither adds an entry nor sets the hook again.
  for (const auto& [h, c] : g_handles)
    if (c == &cursor) return h;
  while (g_nextHandle == 0 || g_handles.count(g_nextHandle)) ++g_nextHandle;
  // After 4294967295 the counter wraps to 0, which the loop above skips.
  const uint32_t h = g_nextHandle++;
  g_handles[h] = &cursor;
  // The hook takes g_handleLock itself, so it must not run while this function holds it.
  cursor.SetFreeHook([h] { zrSqlForgetCursorHandle(h); });
  return h;
}

TzrAbstractCursor* zrSqlCursorFromHandle(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  const auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}

void zrSqlForgetCursorHandle(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  // Erasing an unknown handle does nothing.
  g_handles.erase(handle);
}
