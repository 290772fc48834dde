// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "takes/Take.h"

#include <cstdint>
#include <string>

namespace velmor {

// Ticks per quarter note in a take's file. A quarter is two of the accompaniment's steps (a
// step is an eighth), at most 2 s, so a tick is at most 0.52 ms.
inline constexpr int kTicksPerQuarter = 3840;
// The tempo before the accompaniment's first step: 120 quarters a minute.
inline constexpr std::int64_t kDefaultQuarterMicros = 500000;

// The take as a Standard MIDI File, format 1: a first track with the tempo (from the step
// length) and the chord markers, a second with the messages in the order they left. The
// file's time 0 is the first message; meta events before it stand at 0.
std::string midiFileBytes(const Take& take);

} // namespace velmor
