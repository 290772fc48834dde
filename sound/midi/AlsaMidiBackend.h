// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiBackend.h"

#include <memory>
#include <string>

namespace velmor {

// The output ports of the ALSA sequencer, in RtMidi's order; nullopt when there is no
// sequencer to open (no /dev/snd/seq, for one). Prints nothing either way.
PortList listAlsaMidiOutputs();

// RtMidi's ALSA output connected to the port called `name`; null when it cannot open.
std::unique_ptr<MidiBackend> openAlsaMidiOutput(const std::string& name);

} // namespace velmor
