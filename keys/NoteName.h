// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>

namespace velmor {

// A MIDI note's name in scientific pitch, as a screen reader speaks it: the letter, "sharp"
// for a black key, and the octave, in which middle C (60) is "C4" and 61 is "C sharp 4".
std::string noteName(int midiNote);

} // namespace velmor
