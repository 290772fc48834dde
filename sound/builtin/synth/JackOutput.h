// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/synth/Output.h"

#include <memory>
#include <string>

namespace velmor::synth {

// A JACK client "VELMOR" with two audio output ports, "out_1" (left) and "out_2" (right),
// connected to the server's physical playback ports; null, with the reason in `why`, when no
// JACK server answers. Never starts a server. The synthesizer renders in the client's own
// process callback, each message at the frame it was sent plus one period.
std::unique_ptr<Output> openJackOutput(std::string& why);

} // namespace velmor::synth
