// zrsdTaskStatus: the status record of a background task, as handed out by
// a task's GetStatus and carried by the remote engine.
//
//   OFFSET  SIZE  MEANING
//   0       4     start tick (ms, at creation)
//   4       4     last update tick (ms, last progress report or cancel)
//   8       4     total: amount of work (records)
//   12      4     done: work done
//   16      4     committed: work committed for good
//   20      4     status: engine code (0 while fine; 13062 after a cancel)
//   24      1     percent: done x 100 / total (see zrTaskPercent)
//   25      1     completed: 1 once the task finished or was cancelled
//
// 26 bytes, little-endian, no padding.
#pragma once

#include <bit>
#include <cstdint>

#pragma pack(push, 1)
struct TzrTaskStatus {
  uint32_t startTick = 0;
  uint32_t lastUpdateTick = 0;
  uint32_t total = 0;
  uint32_t done = 0;
  uint32_t committed = 0;
  int32_t status = 0;
  uint8_t percent = 0;
  uint8_t completed = 0;
};
#pragma pack(pop)
static_assert(sizeof(TzrTaskStatus) == 26, "the task status record is 26 bytes");
static_assert(std::endian::native == std::endian::little,
              "the task status record is copied byte for byte in little-endian order");

// The percent of done out of total: done x 100 / total below 16777216 done,
// (done / 128) x 100 / (total / 128) from there on (so the product stays in
// 32 bits); each division truncates. A divisor of 0 leaves previous.
inline uint8_t zrTaskPercent(uint32_t done, uint32_t total, uint8_t previous) {
  if (done < 0x1000000u) {
    if (total == 0) return previous;
    return static_cast<uint8_t>(done * 100u / total);
  }
  const uint32_t divisor = total / 128u;
  if (divisor == 0) return previous;
  return static_cast<uint8_t>((done / 128u) * 100u / divisor);
}
