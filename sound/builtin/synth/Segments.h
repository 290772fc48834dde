// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velmor::synth {

// At most this many events start in one block; more wait for the next one, so a flood of
// messages cannot make one callback overrun its period.
constexpr int kMaxEventsPerBlock = 256;

// Renders a block of `frames` frames in segments, so that each event starts at its frame:
// `next()` gives the frame offset of the next event due in this block (nothing when none is),
// `play()` applies that event and removes it, `render(from, count)` renders frames
// [from, from + count). An offset before the end of what is rendered already (an event
// placed before one played earlier) plays at once; one past the block plays at its last
// frame. Every frame is rendered exactly once, in order.
//
// The synthesizer computes `grid` frames at a time, from the stream's first frame on, and
// `phase` is the block's first frame on that grid (frames rendered before it, modulo grid):
// an event can only take effect where a grid step begins. It is played at the step that
// begins at or before its frame, so the grid never adds to its delay; within a step that
// is under way it takes effect at the next one.
template <class Next, class Play, class Render>
void renderSegments(std::uint32_t frames, std::uint32_t phase, std::uint32_t grid, Next&& next,
                    Play&& play, Render&& render) {
    if (frames == 0)
        return;
    grid = std::max<std::uint32_t>(grid, 1);
    std::uint32_t at = 0;
    for (int played = 0; played < kMaxEventsPerBlock; ++played) {
        const std::optional<std::uint32_t> offset = next();
        if (!offset)
            break;
        const std::uint32_t wanted = std::clamp(*offset, at, frames - 1);
        // A step that began in an earlier block is under way: the event goes in at once.
        const std::uint32_t intoStep = (phase + wanted) % grid;
        const std::uint32_t start = intoStep <= wanted ? std::max(wanted - intoStep, at) : at;
        if (start > at) {
            render(at, start - at);
            at = start;
        }
        play();
    }
    render(at, frames - at);
}

} // namespace velmor::synth
