// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/Chords.h"

#include <bitset>
#include <cstddef>
#include <optional>

namespace velmor {

// What a chord played on a MIDI keyboard's left hand selects, as the player would with the
// mouse: a chord option (an index into kChordTable), then the tone option that moves it a
// semitone. C# is C + Sharp, Eb is E + Flat, F# is F + Sharp, Ab is A + Flat; Bb major has an
// option of its own, Bbm and Bb7 are B + Flat.
struct ChordChoice {
    std::size_t chord = 0;
    Tone tone = Tone::Standard;
    friend bool operator==(const ChordChoice&, const ChordChoice&) = default;
};

// The three kinds of chord the options hold.
enum class ChordQuality { Major, Minor, Seventh };

// The options that play `quality` on `root` (a pitch class, C = 0 .. B = 11).
ChordChoice chordChoiceFor(int root, ChordQuality quality);

// The chord that the held keys (bit n: MIDI note n held) name, in any inversion and doubling,
// read from a table of chord shapes tried on every root: as major the triad, 6, maj7 (also
// without its fifth), add9, 6/9 and maj9; as minor the triad, m7 (also without its fifth), m6,
// mM7 and m9; as seventh the dominant 7th (also without its fifth), 9, 13 and 7sus4. One key
// alone is the major chord on it. Where two readings fit (C E G A: C6 or Am7; C D Eb G Bb: Cm9
// or Eb6 with its major seventh), the one whose root is held lowest wins: the bass when it is
// one of the roots (C E G A is C, A C E G is Am), else the root with the lower key of its own
// (E G A C is Am, G C E A is C). Anything else (two pitch classes, a cluster, diminished,
// augmented, sus2 or sus4 alone, no key): nullopt, and the selection stays as it is.
std::optional<ChordChoice> recognizeChord(const std::bitset<128>& held);

} // namespace velmor
