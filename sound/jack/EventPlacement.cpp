// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/jack/EventPlacement.h"

#include <algorithm>

namespace velmor {

JackEventPlacement placeJackEvent(std::uint32_t sendFrame, std::uint32_t latency,
                                  std::uint32_t cycleStart, std::uint32_t cycleFrames,
                                  std::uint32_t notBefore) {
    if (cycleFrames == 0)
        return {};
    // Signed distance from the cycle start, correct across the counter's wrap-around.
    std::int64_t target = static_cast<std::int32_t>(sendFrame + latency - cycleStart);
    const std::int64_t frames = cycleFrames;
    if (target >= frames) {
        // Sent during the cycle now being processed: due in the next one. Anything further
        // ahead comes from a clock jump and is not held back.
        if (target < frames + latency)
            return {};
        target = frames - 1;
    }
    target = std::clamp<std::int64_t>(target, notBefore, frames - 1);
    return {true, static_cast<std::uint32_t>(target)};
}

} // namespace velmor
