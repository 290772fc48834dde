// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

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

// Bytes in a short message with this status byte; 0 for one that is no complete message on
// its own (a data byte, or the start or end of a system exclusive dump).
constexpr std::size_t shortMessageSize(std::uint8_t status) {
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return 0;
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure: 2
    if (status == 0xF2)
        return 3;
    if (status == 0xF1 || status == 0xF3)
        return 2;
    return 1;
}

} // namespace velmor
