// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiMessage.h"
#include "sound/MidiOut.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// One open output port of a MIDI system. Nothing here throws or reports: a message that
// cannot be delivered is lost. Destroying the backend releases the port and its client.
class MidiBackend {
public:
    virtual ~MidiBackend() = default;

    // Queues one complete MIDI message (1 to 3 bytes) for delivery as one event; one of
    // another size is lost.
    virtual void send(const MidiMessage& message) = 0;
    // Returns once everything sent so far has been handed to the peer, or when that can no
    // longer happen (the server or the peer is gone). Bounded: never waits on a dead server.
    virtual void flush() = 0;
};

// The destinations one MIDI system offers, in its own order; nullopt when the system cannot
// be reached at all.
using PortList = std::optional<std::vector<std::string>>;

// Builtin is no system of its own: with it among the systems, the built-in synthesizer is
// added after the ports of the first system when they hold no synthesizer.
enum class MidiSystem { Alsa, Jack, Builtin };

// Whether a port is the ALSA sequencer's loopback ("Midi Through"), which makes no sound.
bool isMidiThrough(const std::string& port);
// Whether `ports` hold anything that sounds: a synthesizer, a program, a hardware port.
bool listsSynthesizer(const std::vector<std::string>& ports);

} // namespace velmor
