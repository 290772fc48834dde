// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

namespace velmor::synth {

// One MIDI message on its way from the sending thread to the audio callback.
struct SynthEvent {
    // When it was sent, in the output's own clock (JACK's frame time; 0 where the output
    // plays every message as soon as its callback runs).
    std::uint32_t stamp = 0;
    std::uint8_t size = 0; // 1 to 3
    std::uint8_t bytes[3] = {};
};
static_assert(sizeof(SynthEvent) == 8);

} // namespace velmor::synth
