// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::test {

// A MIDI message at a moment of a take, in seconds from its start.
struct TimedMessage {
    double seconds;
    std::vector<std::uint8_t> bytes;
};

// A Standard MIDI File of one track (format 0) holding `messages` (in time order) at their
// times: a tempo of `microsPerQuarter`, `division` ticks to the quarter note, and an end of
// track `trailing` seconds after the last message. Made byte by byte, for the tests' inputs.
std::string smfBytes(const std::vector<TimedMessage>& messages, int division = 480,
                     int microsPerQuarter = 500000, double trailing = 0.5);

// Writes the bytes to `path`; false when it cannot.
bool writeBytes(const std::string& path, const std::string& bytes);

// A take as a player makes one: broken chords at 8 steps a second (C, Am, F, G, two seconds
// each), each note held two steps, and a tune over them, a note every half second; on
// channel 1, `seconds` long.
std::vector<TimedMessage> playedTake(double seconds);

} // namespace velmor::test
