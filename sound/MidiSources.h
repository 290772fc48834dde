// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiStream.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// What both MIDI inputs decide the same way: which sources a player would mean connected,
// what the lines for the user say, and which sources have ended.

// A port that may send VELMOR a keyboard's notes, as an input sees it.
struct SourcePort {
    std::string client;  // its client's name: "Virtual Raw MIDI 1-0", JACK's "system"
    std::string name;    // as the user sees it, "client:port"
    std::string address; // "20:0" on ALSA; on JACK the port's name
    bool system = false; // the sequencer's own ports (ALSA's client 0)
    bool self = false;   // a port of this VELMOR
    // Others may connect to it and read what it plays: readable, subscribable and exported on
    // ALSA; a physical MIDI capture port (a keyboard's or an interface's) on JACK.
    bool offers = false;
};

// A keyboard or interface, or a program that plays (a virtual keyboard, a sequencer): not the
// system's own ports, not the loopback "Midi Through", not PipeWire's bridge, not VELMOR's own
// nor another copy's.
bool isKeyboardSource(const SourcePort& port);

// Whether the source `device` is the very port of the device VELMOR plays to, `output`: their
// notes would come back to it. Both name a port the way the input tells ports of a device
// apart: ALSA's addresses ("24:0" is 24:0, not 24:1, another port of the same interface);
// JACK's device names (a port's first alias, else its name), where a device's capture port is
// the one whose name has "playback" for "capture" ("alsa_pcm:Piano/midi_capture_1" beside
// "alsa_pcm:Piano/midi_playback_1"). Nothing is the output's device when `output` is empty.
bool isOutputPort(std::string_view device, std::string_view output);

// "VELMOR plays from the MIDI keyboard NAME (ADDRESS)", the address left out when it is the name.
std::string pluggedInLine(const SourcePort& port);

// "VELMOR lost MIDI events from NAMES (WHY); its notes are ended" (`names` joined by ", ").
std::string lostLine(const std::vector<std::string>& names, std::string_view why);

// One line per burst of lost events: the first loss after a calm of kCalm is told, the losses
// that follow it closer than that are not.
class LossBursts {
public:
    static constexpr std::chrono::milliseconds kCalm{1000};
    // A loss at `when`; true when it starts a burst (then say so).
    bool lost(std::chrono::steady_clock::time_point when);

private:
    bool any_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The sources an input knows and what ends them. A source is known once the input connected it
// or once it sent to VELMOR's input straight (a program that never connected); it ends (a
// SourceGone, after everything it sent before) when its link to VELMOR's own input goes, its
// port goes or its client goes. Links between other ports never end anything.
class SourceBook {
public:
    // The input connected `id` (a port of client `client`, told to the user as `name`).
    void connected(SourceId id, int client, std::string name);
    // A message came from `id`: known from now on, if it was not.
    void heard(SourceId id, int client);
    bool knows(SourceId id) const { return sources_.count(id) != 0; }

    // A link from `id` went; `toOurInput` when it led to VELMOR's own input. True when that
    // ends a known source, which is then forgotten; a link to another program's port, never.
    bool linkCut(SourceId id, bool toOurInput);
    // The port `id` went: true when it was known, forgotten now.
    bool portGone(SourceId id);
    // The client `client` went: every source of it, forgotten now, in order.
    std::vector<SourceId> clientGone(int client);

    // Every known source, in order: what an overflow of unknown source affects.
    std::vector<SourceId> all() const;
    // The name told for `id`: its connected name, else `fallback`.
    std::string nameOf(SourceId id, const std::string& fallback) const;

private:
    struct Known {
        int client = -1;
        std::string name; // empty for a sender that never connected
    };
    std::map<SourceId, Known> sources_;
};

} // namespace velmor
