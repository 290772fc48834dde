// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/synth/Output.h"

#include <memory>
#include <string>

namespace velmor::synth {

// A playback stream "VELMOR" of the program's own on the session's PipeWire (its socket in
// $XDG_RUNTIME_DIR, or PIPEWIRE_REMOTE): 32-bit float stereo at 48 kHz, a small quantum
// asked for, linked by the session manager to the default output. The synthesizer renders in
// the stream's realtime process callback, every message at the start of the next quantum.
// Null, with the reason in `why`, when no PipeWire answers or the stream does not start.
std::unique_ptr<Output> openPipeWireOutput(std::string& why);

} // namespace velmor::synth
