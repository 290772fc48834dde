// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A Standard MIDI File as python3-mido reads it (tests/support/read_take.py): its header and
// its events in order, each at its time in seconds.
struct TakeFile {
    int format = -1;
    int tracks = 0;
    int division = 0;
    struct Event {
        double seconds = 0;
        std::vector<unsigned char> bytes; // a message; empty for a meta event
        std::string marker;               // a marker's text
        long tempo = 0;                   // a tempo's microseconds per quarter
    };
    std::vector<Event> events;

    // The messages alone, as bytes, and their times.
    std::vector<std::vector<unsigned char>> messages() const;
    std::vector<double> messageTimes() const;
    std::vector<std::string> markers() const;
};

// The file read by mido; nullopt with `failure` saying why (mido refused it, no reader).
std::optional<TakeFile> readTakeFile(const std::string& path, std::string& failure);

// The files ending in ".mid" in `folder`, sorted by name.
std::vector<std::string> midiFilesIn(const std::string& folder);

} // namespace velmor::test
