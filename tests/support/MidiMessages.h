// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/JackServer.h"

#include <cstdint>
#include <vector>

namespace velmor::test {

// One MIDI message, as its bytes.
using MidiBytes = std::vector<std::uint8_t>;

// What the program's exit sends: on each channel sustain off, All Sound Off, All Notes Off.
inline std::vector<MidiBytes> resetMessages() {
    std::vector<MidiBytes> messages;
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (std::uint8_t controller : {64, 120, 123})
            messages.push_back({static_cast<std::uint8_t>(0xB0 | channel), controller, 0});
    return messages;
}

// The bytes of each event, in order.
inline std::vector<MidiBytes> bytesOf(const std::vector<MidiEvent>& events) {
    std::vector<MidiBytes> result;
    for (const MidiEvent& event : events)
        result.push_back(event.bytes);
    return result;
}

} // namespace velmor::test
