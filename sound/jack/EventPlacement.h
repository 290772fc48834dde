// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

namespace velmor {

// Where a queued event goes in the cycle being processed. Frame times are JACK's 32-bit
// frame counter and wrap around; differences are taken modulo 2^32.
struct JackEventPlacement {
    bool due = false;         // false: the event belongs to a later cycle
    std::uint32_t offset = 0; // frame within the cycle, in [0, cycleFrames - 1]
};

// An event sent at `sendFrame` is due at sendFrame + latency: a constant delay of `latency`
// frames instead of a jitter of up to one period. Late events go to frame 0, events that
// fall in the next cycle wait for it, and an offset never precedes `notBefore` (the offset
// of the event written before it in this cycle), so the cycle's events stay in send order.
JackEventPlacement placeJackEvent(std::uint32_t sendFrame, std::uint32_t latency,
                                  std::uint32_t cycleStart, std::uint32_t cycleFrames,
                                  std::uint32_t notBefore);

} // namespace velmor
