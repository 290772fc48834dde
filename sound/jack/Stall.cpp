// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/jack/Stall.h"

#include "sound/jack/ClientTurn.h"

#include <jack/jack.h>

#include <algorithm>
#include <thread>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollStep = std::chrono::microseconds(500);

} // namespace

Clock::duration stallBound(std::uint32_t periodFrames, std::uint32_t rate) {
    const double period = static_cast<double>(periodFrames) / std::max(rate, 1u);
    return std::max<Clock::duration>(kMinStall,
                                     std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(kStallPeriods * period)));
}

bool serverStalled(const std::atomic<std::uint64_t>& cycles, const std::atomic<bool>& alive,
                   Clock::duration bound) {
    const std::uint64_t seen = cycles.load(std::memory_order_acquire);
    const auto deadline = Clock::now() + bound;
    while (alive.load(std::memory_order_acquire)) {
        if (cycles.load(std::memory_order_acquire) != seen)
            return false;
        if (Clock::now() >= deadline)
            return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

bool closeUnlessStalled(jack_client_t* client, bool active,
                        const std::atomic<std::uint64_t>& cycles, const std::atomic<bool>& alive,
                        Clock::duration bound) {
    if (active && serverStalled(cycles, alive, bound))
        return false;
    // On a dead server these calls only tear down local state; they do not wait for it. A
    // server that stops between the look and the close leaves the close behind.
    return closeClientWithin(client, active && alive.load(std::memory_order_acquire), kCloseBound);
}

} // namespace velmor
