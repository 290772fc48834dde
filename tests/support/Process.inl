/*
 * SPDX-FileCopyrightText: 2026 The VELMOR developers
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */

#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmor::test {

template <class Pred> bool waitUntil(Pred done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // Short first polls catch fast events; the step then grows so a long wait stays cheap.
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1));
    const auto maxStep = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(20));
    for (;;) {
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min(step, deadline - now));
        step = std::min(step * 2, maxStep);
    }
}

} // namespace velmor::test
