// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace velmor::bench {

// How the sound's figures find a note's start, on every path.
// Characters on the key map, none a command: each press a note of its own, so that the note
// before it has had the most time to decay.
inline constexpr char kOnsetKeys[] = "awsedftgyhjikolp";
// A note's start from silence: -60 dBFS.
inline constexpr float kSilence = 1e-3f;
// A note's start over what still sounds: four times (12 dB) the loudest of the 50 ms before.
inline constexpr float kOverTail = 4.0f;
inline constexpr int kTailWindowMs = 50;

struct Onset {
    std::size_t index; // the first sample over the threshold
    float floor;       // the loudest sample of the window before the search began
    float peak;        // the loudest sample of the 20 ms from the onset on
};

// The start of a note in `samples` (a mono recording at `rate`). The note is there once a
// sample at or after `from` and before `to` exceeds `ratio` times the loudest of the
// `floorWindow` samples before `from` (what was still sounding, or the noise), and at least
// `minimum`; it began at the first sample of the 20 ms before that one to rise above what
// was sounding (1.5 times that floor, and `minimum`): a note's attack takes a few
// milliseconds to grow over the tail of the notes before it. Nullopt when there is none.
std::optional<Onset> findOnset(const std::vector<float>& samples, std::size_t from, std::size_t to,
                               std::size_t floorWindow, float ratio, float minimum, int rate);

} // namespace velmor::bench
