// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiStream.h"
#include "sound/OutputList.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

// One thing a MIDI keyboard did, as the input reads it.
struct InputEvent {
    // Message: a channel message, or a real-time one (size 1: Start FA, Continue FB, Stop FC,
    // Active Sensing FE). SourceGone: the source's link to VELMOR's own input went (unplugged,
    // disconnected, its client ended); every event it sent before comes first. Overflow: the
    // input lost events of `source` (a full ring, the sequencer's queue overflowed): what it
    // holds can no longer be known.
    enum class Kind { Message, SourceGone, Overflow };
    Kind kind = Kind::Message;
    SourceId source = 0;
    MidiMessage message; // for Message
    // The message comes from the device VELMOR plays to (a digital piano listed last): it is
    // read for the chord and the keys shown, but not sent back to it.
    bool fromOutputDevice = false;
    // When the event reached VELMOR, on the steady clock (CLOCK_MONOTONIC): the sequencer's
    // queue time on ALSA, the event's frame on JACK. Logic that waits takes this, never the
    // moment the window happens to read the event.
    std::chrono::steady_clock::time_point time{};
};

// VELMOR's MIDI input, "VELMOR:in": the keyboards a player would mean connected to it at the
// start and as they are plugged in, and other programs free to connect to it as well.
class MidiInput {
public:
    virtual ~MidiInput() = default;
    // Readable while events wait (or the input has something to do on the window's thread);
    // the window's thread watches it and then calls read().
    virtual int descriptor() const = 0;
    // Takes at most `max` waiting events into `out`; how many. Never blocks.
    virtual std::size_t read(InputEvent* out, std::size_t max) = 0;
};

struct MidiInputSettings {
    // The output VELMOR plays to, as --list-outputs gives its address ("20:0", a JACK port),
    // empty for the built-in synthesizer: messages from its own device are not passed back.
    std::string outputAddress;
    // Lines for the user (a keyboard plugged in and connected); called on the window's thread.
    std::function<void(const std::string&)> tell;
};

// The input on the ALSA sequencer when there is one, else on a running JACK server; null
// when neither can be had. Opening never waits on a server: JACK's client opens on a thread
// of its own, and the input reads nothing until it has.
std::unique_ptr<MidiInput> openMidiInput(MidiInputSettings settings);

// The sources openMidiInput() would connect now, as --list-outputs prints them (marked "<").
std::vector<OutputEntry> listMidiSources();

} // namespace velmor
