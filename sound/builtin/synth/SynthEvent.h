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
    // When it was sent, in nanoseconds of the steady clock (0: not known, never late).
    std::int64_t sent = 0;
};
static_assert(sizeof(SynthEvent) == 16);

// Whether `event` starts a note (a note-on of velocity above 0): the one kind a late arrival
// drops. A late note-off, controller or bend still plays, so that nothing is left hanging.
inline bool startsNote(const SynthEvent& event) {
    return event.size == 3 && (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] > 0;
}

// Whether `event` only stops sound: sustain released, All Sound Off, All Notes Off (what a
// reset sends).
inline bool silences(const SynthEvent& event) {
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0)
        return false;
    const std::uint8_t controller = event.bytes[1];
    return controller == 120 || controller == 123 || (controller == 64 && event.bytes[2] < 64);
}

} // namespace velmor::synth
