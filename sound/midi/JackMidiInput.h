// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiInput.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmor {

// The JACK client that holds VELMOR's MIDI input port "in"; the server makes it
// "VELMOR-keyboard-01" for a second copy.
inline constexpr const char* kJackInputClient = "VELMOR-keyboard";

// A JACK MIDI input port "VELMOR-keyboard:in", with the server's physical MIDI capture ports
// connected to it at once and as they register; the capture port of the device VELMOR plays
// to goes to a port of its own, "VELMOR-keyboard:from-output", read but not sent back. Never waits
// on the server: the client opens on a thread of its own; null only when no JACK server is there to
// try.
std::unique_ptr<MidiInput> openJackMidiInput(const MidiInputSettings& settings);

// The physical MIDI capture ports it would connect; nullopt without a server.
std::optional<std::vector<OutputEntry>> listJackMidiSources();

} // namespace velmor
