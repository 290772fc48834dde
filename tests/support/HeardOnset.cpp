// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/HeardOnset.h"

#include "tests/support/AudioCapture.h"
#include "tests/support/JackClock.h"

namespace velmor::test {

std::optional<HeardOnset> heardOnset(const AudioCapture& tap, const JackClock& clock,
                                     std::int64_t sentNs) {
    const auto frame = clock.steadyNsToFrame(sentNs);
    if (!frame)
        return std::nullopt;
    return heardOnsetAt(tap, clock, *frame);
}

std::optional<HeardOnset> heardOnsetAt(const AudioCapture& tap, const JackClock& clock,
                                       std::uint32_t sentFrame) {
    const std::size_t tail = static_cast<std::size_t>(tap.sampleRate() * kTailWindowMs / 1000);
    const std::size_t search = static_cast<std::size_t>(tap.sampleRate() * 3 / 10);
    const std::uint32_t from = sentFrame - static_cast<std::uint32_t>(tail);
    const auto samples = tap.samples(from, sentFrame + static_cast<std::uint32_t>(search));
    const auto onset =
        findOnset(samples, tail, samples.size(), tail, kOverTail, kSilence, tap.sampleRate());
    if (!onset)
        return std::nullopt;
    const std::uint32_t at = from + static_cast<std::uint32_t>(onset->index);
    return HeardOnset{sentFrame, at, *onset, clock.frameToSteadyNs(at)};
}

} // namespace velmor::test
