// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Tone.h"

namespace velmor::bench {

// How the sound's figures find a note's start, on every path: test::findOnset with these.
// Characters on the key map, none a command: each press a note of its own, so that the note
// before it has had the most time to decay.
inline constexpr char kOnsetKeys[] = "awsedftgyhjikolp";
// A note's start from silence: -60 dBFS.
inline constexpr float kSilence = 1e-3f;
// A note's start over what still sounds: four times (12 dB) the loudest of the 50 ms before.
inline constexpr float kOverTail = 4.0f;
inline constexpr int kTailWindowMs = 50;

using test::findOnset;
using test::Onset;

} // namespace velmor::bench
