// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// A chord option and its voicing: four chord tones and a bass, in semitones from middle C.
struct ChordRow {
    std::string_view name;
    std::string_view caption;
    std::array<std::int16_t, 4> tones;
    std::int16_t bass;
};

// The 22 chords in the order in which the chord options are examined.
inline constexpr std::array<ChordRow, 22> kChordTable{{
    {"optC", "C", {0, 4, 7, 12}, -5},     {"optC7", "C7", {0, 4, 7, 10}, -5},
    {"optCm", "Cm", {0, 3, 7, 12}, -5},   {"optD", "D", {2, 6, 9, 14}, -3},
    {"optD7", "D7", {2, 6, 9, 12}, -3},   {"optDm", "Dm", {2, 5, 9, 14}, -3},
    {"optE", "E", {-1, 4, 8, 11}, -8},    {"optE7", "E7", {2, 4, 8, 11}, -8},
    {"optEm", "Em", {-1, 4, 7, 11}, -8},  {"optF", "F", {0, 5, 9, 12}, -7},
    {"optF7", "F7", {0, 3, 9, 12}, -7},   {"optFm", "Fm", {0, 5, 8, 12}, -7},
    {"optG", "G", {-1, 7, 11, 14}, -5},   {"optG7", "G7", {-1, 5, 7, 11}, -5},
    {"optGm", "Gm", {-2, 7, 10, 14}, -5}, {"optA", "A", {-3, 4, 9, 13}, -8},
    {"optA7", "A7", {-3, 4, 7, 13}, -8},  {"optAm", "Am", {-3, 4, 9, 12}, -8},
    {"optB", "B", {-1, 3, 6, 11}, -6},    {"optB7", "B7", {-1, 3, 6, 9}, -6},
    {"optBm", "Bm", {-1, 2, 6, 11}, -6},  {"optBb", "Bb", {-2, 5, 10, 14}, -7},
}};

// The tone option: the chord as listed, a semitone down, or a semitone up.
enum class Tone { Standard, Flat, Sharp };

// The five values the accompaniment plays from; chordTone[0] is chord tone 1.
struct ChordTones {
    std::array<std::int16_t, 4> chordTone{};
    std::int16_t bassTone = 0;
};

// Writes the selected chord's row (index into kChordTable; none keeps the values as they
// are), then shifts all five values a semitone for Flat or Sharp. Without a chord the shift
// accumulates from tick to tick; it stops at the edge of the valid MIDI notes.
void EvaluateChord(ChordTones& tones, std::optional<std::size_t> chord, Tone tone);

// The chord's name as it sounds: the option's caption, moved a semitone by Sharp or Flat
// ("C" with Sharp is "C#", "E" with Flat "Eb", "Bb" with Sharp "B").
std::string chordName(std::size_t chord, Tone tone);

} // namespace velmor
