// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor {

// One MIDI message as it travels from an input to the output: status (with its channel) and
// data bytes. `size` is 2 or 3 for a channel message (program change and channel pressure
// carry one data byte), 1 for a system real-time message (Start, Continue, Stop, Active
// Sensing), 0 for none.
struct MidiMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t size = 0;

    // Its bytes in the order they go on the wire; the first `size` of them count.
    constexpr std::array<std::uint8_t, 3> bytes() const { return {status, data1, data2}; }
    bool operator==(const MidiMessage&) const = default;
};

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

// The message with this status and these data bytes, as many of them as the status carries.
constexpr MidiMessage midiMessage(std::uint8_t status, std::uint8_t data1 = 0,
                                  std::uint8_t data2 = 0) {
    const auto size = static_cast<std::uint8_t>(shortMessageSize(status));
    return {status, size > 1 ? data1 : std::uint8_t{0}, size > 2 ? data2 : std::uint8_t{0}, size};
}

// A 32-bit short message (status in the low byte, then the two data bytes; the high byte is
// not part of it) as the message it carries; size 0 when its low byte is no status.
constexpr MidiMessage fromShortMessage(std::uint32_t message) {
    return midiMessage(static_cast<std::uint8_t>(message & 0xFF),
                       static_cast<std::uint8_t>((message >> 8) & 0xFF),
                       static_cast<std::uint8_t>((message >> 16) & 0xFF));
}

// The message as a 32-bit short message.
constexpr std::uint32_t toShortMessage(const MidiMessage& message) {
    return static_cast<std::uint32_t>(message.status) |
           static_cast<std::uint32_t>(message.data1) << 8 |
           static_cast<std::uint32_t>(message.data2) << 16;
}

} // namespace velmor
