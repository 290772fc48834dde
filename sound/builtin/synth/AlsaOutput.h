// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/synth/Output.h"

#include <memory>
#include <string>

namespace velmor::synth {

// ALSA's "default" playback device (dmix on a plain desktop, or whatever the system's
// configuration makes of it; never a card directly, so no other program loses its sound),
// fed by a thread of the synthesizer's own with small periods of 32-bit float stereo. Every
// message plays at the start of the next period rendered. Null, with the reason in `why`,
// when the device does not open (busy devices are not waited for).
std::unique_ptr<Output> openAlsaOutput(std::string& why);

} // namespace velmor::synth
