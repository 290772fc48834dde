// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// A MIDI note's name in scientific pitch, as a screen reader speaks it: the letter, "sharp"
// for a black key, and the octave, in which middle C (60) is "C4" and 61 is "C sharp 4".
std::string noteName(int midiNote);

// The MIDI note a player writes: a number 0..127, or a name in scientific pitch, the letter in
// either case, then '#' or 'b', then the octave ("G3" = 55, "F#3" = 54, "Bb2" = 46, "C-1" = 0).
// nullopt for anything else and for a note outside 0..127.
std::optional<int> parseNoteName(std::string_view text);

} // namespace velmor
