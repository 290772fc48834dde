// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// One thing a take holds, at the moment it happened: a MIDI message as it left for the
// output, or a meta event of the accompaniment (its chord as a marker, its step length).
struct TakeEvent {
    enum class Kind : std::uint8_t { Midi = 1, Marker = 2, StepLength = 3 };
    static constexpr std::size_t kDataSize = 14;

    std::int64_t micros = 0; // since the take's start, on the steady clock
    Kind kind = Kind::Midi;
    std::uint8_t size = 0; // bytes of `data` used: the message, the marker's text
    std::array<std::uint8_t, kDataSize> data{};

    static TakeEvent midi(std::int64_t micros, const MidiMessage& message);
    static TakeEvent midi(std::int64_t micros, std::uint32_t shortMessage) {
        return midi(micros, fromShortMessage(shortMessage));
    }
    static TakeEvent marker(std::int64_t micros, std::string_view text);
    // The accompaniment's step length, in milliseconds (1 to 32767).
    static TakeEvent stepLength(std::int64_t micros, int milliseconds);

    std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), size}; }
    int milliseconds() const { return data[0] | (data[1] << 8); }
    // A note-on with a velocity: what makes a take worth keeping.
    bool isNote() const {
        return kind == Kind::Midi && size == 3 && (data[0] & 0xF0) == 0x90 && data[2] != 0;
    }
    bool operator==(const TakeEvent&) const = default;
};

// A take: what was played from the program's start, and when it started on the wall clock
// (microseconds since the epoch), which names its file.
struct Take {
    std::int64_t startedAt = 0;
    std::vector<TakeEvent> events;

    bool hasNote() const;
};

} // namespace velmor
