// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiMessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmor {

// Offsets are semitones from middle C, MIDI note 60.
inline constexpr int kMiddleC = 60;
inline constexpr std::uint8_t kNoteOnChannel1 = 0x90;
inline constexpr std::uint8_t kFullVelocity = 127;
// Note-on, channel 1, note 60, velocity 127, as one 32-bit short message.
inline constexpr std::int32_t kNoteOnBase = 0x7F3C90;

// Lowest and highest offsets that give a valid MIDI note (0..127).
inline constexpr int kLowestOffset = -60;
inline constexpr int kHighestOffset = 67;

// The note-on short message for `noteOffset`: the signed sum 0x7F3C90 + offset * 256,
// with the product taken in 16 bits. Nothing (nullopt) for an offset whose product does
// not fit in 16 bits, and for one that would not be a valid MIDI note.
constexpr std::optional<std::uint32_t> noteOnMessage(std::int16_t noteOffset) {
    const int product = noteOffset * 256;
    if (product < INT16_MIN || product > INT16_MAX)
        return std::nullopt;
    if (noteOffset < kLowestOffset || noteOffset > kHighestOffset)
        return std::nullopt;
    return static_cast<std::uint32_t>(kNoteOnBase + static_cast<std::int32_t>(product));
}

} // namespace velmor
