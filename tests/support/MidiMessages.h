// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/JackServer.h"

#include <cstdint>
#include <optional>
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

// Whether `message` is a note-on on MIDI channel `channel` (1 to 16), or on any channel with
// nullopt. One of velocity 0 (a note-off, as MIDI has it) counts too: the program sends its
// note-offs as 0x8n, so a test should see such a one.
inline bool isNoteOn(const MidiBytes& message, std::optional<int> channel) {
    return message.size() == 3 && (message[0] & 0xF0) == 0x90 &&
           (!channel || (message[0] & 0x0F) == *channel - 1);
}

// The note numbers of the note-ons among `messages`, in order (see isNoteOn).
inline std::vector<int> noteOns(const std::vector<MidiBytes>& messages,
                                std::optional<int> channel) {
    std::vector<int> notes;
    for (const MidiBytes& message : messages)
        if (isNoteOn(message, channel))
            notes.push_back(message[1]);
    return notes;
}

inline std::vector<int> noteOns(const std::vector<MidiEvent>& events, std::optional<int> channel) {
    return noteOns(bytesOf(events), channel);
}

} // namespace velmor::test
