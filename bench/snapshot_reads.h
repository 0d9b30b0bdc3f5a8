// The reads of one recording tick's snapshot, offset and size in the order
// the recorder queues them (358 bytes of data): what the exchange benches
// send on every platform.
#pragma once

#include <cstdint>

namespace fr::bench {

struct SnapshotRead {
  uint32_t offset;
  uint32_t size;
};

inline constexpr SnapshotRead kSnapshotReads[44] = {
    {0x0C1A, 2}, {0x023B, 1}, {0x023C, 1}, {0x023E, 2}, {0x0240, 2}, {0x05DC, 2},   {0x02BC, 4},
    {0x0580, 4}, {0x02A0, 2}, {0x0264, 2}, {0x0366, 2}, {0x036C, 1}, {0x036D, 1},   {0x0832, 1},
    {0x0840, 2}, {0x126C, 4}, {0x123F, 1}, {0x3BFC, 4}, {0x02C8, 4}, {0x3D00, 256}, {0x0574, 4},
    {0x31E4, 4}, {0x3324, 4}, {0x0C18, 2}, {0x0E8C, 2}, {0x0E90, 2}, {0x0E92, 2},   {0x0EC6, 2},
    {0x0330, 2}, {0x0E8A, 2}, {0x0EA4, 2}, {0x0EA6, 2}, {0x0E9C, 2}, {0x0E9E, 2},   {0x0560, 4},
    {0x0564, 4}, {0x0568, 4}, {0x056C, 4}, {0x3364, 1}, {0x3365, 1}, {0x0894, 2},   {0x092C, 2},
    {0x09C4, 2}, {0x0A5C, 2},
};

// The landing analysis's reads, queued after those in the same exchange
// (18 bytes): touch-down vertical speed, normal G, pitch, bank, ground speed.
inline constexpr SnapshotRead kLandingReads[5] = {
    {0x030C, 4}, {0x11BA, 2}, {0x0578, 4}, {0x057C, 4}, {0x02B4, 4},
};

}  // namespace fr::bench
