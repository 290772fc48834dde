// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiBackend.h"
#include "sound/jack/EventPlacement.h"

#include <memory>
#include <string>

namespace velmor {

// The MIDI input ports of the JACK clients on the running server: the destinations this
// program can send to, in the order the server lists them. Never starts a server.
PortList listJackMidiDestinations();

// A client "VELMOR" with one MIDI output port connected to `destination`; null when the
// server, the port or the connection is not there (no client is left open then).
std::unique_ptr<MidiBackend> openJackMidiDestination(const std::string& destination);

} // namespace velmor
