// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiMessage.h"

#include <cstddef>
#include <cstdint>

namespace velmor {

// Where a MIDI keyboard's notes come from: one connected source (an ALSA client:port, a JACK
// port), numbered by the input that reads it.
using SourceId = std::uint32_t;

// Reads a raw MIDI byte stream, as a keyboard or a JACK port carries it, into channel voice
// messages: running status; the real-time bytes a keyboard's buttons and cable send (Start,
// Continue, Stop, Active Sensing) delivered where they fall, even inside a message, which goes
// on; the other real-time bytes (clock) anywhere, skipped; system exclusive of any length and
// system common skipped; a data byte without a status before it dropped. Keeps at most one
// message in progress, allocates nothing.
class MidiStream {
public:
    // Feeds one byte; true and `out` filled when it completes a channel voice message or is
    // one of the real-time messages delivered (size 1).
    bool feed(std::uint8_t byte, MidiMessage& out);
    // Forgets a message in progress and the running status (a source that went away).
    void reset();

private:
    std::uint8_t running_ = 0; // the running status, 0 for none
    std::uint8_t data_[2] = {};
    std::uint8_t have_ = 0; // data bytes of the message in progress
    bool inSysex_ = false;
};

} // namespace velmor
