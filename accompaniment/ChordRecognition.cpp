// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/ChordRecognition.h"

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace velmor {
namespace {

constexpr int kPitchClasses = 12;

// A set of pitch classes: bit n is n semitones above the root (or above C).
using PitchSet = std::uint16_t;

constexpr PitchSet pitchSet(std::initializer_list<int> intervals) {
    PitchSet set = 0;
    for (int interval : intervals)
        set = static_cast<PitchSet>(set | 1u << interval);
    return set;
}

// The chords a left hand plays, by their intervals from the root, and the option each selects.
// No two rows hold the same set, so a root reads as one row at most; where two roots read (C E
// G A: C6 or Am7), recognizeChord() takes the lower root.
struct ChordShape {
    PitchSet intervals;
    ChordQuality quality;
};
// clang-format off
constexpr ChordShape kChordShapes[] = {
    {pitchSet({0, 4, 7}),            ChordQuality::Major},   // major triad
    {pitchSet({0, 4, 7, 9}),         ChordQuality::Major},   // 6
    {pitchSet({0, 4, 7, 11}),        ChordQuality::Major},   // maj7
    {pitchSet({0, 4, 11}),           ChordQuality::Major},   // maj7 without its fifth
    {pitchSet({0, 4, 7, 9, 11}),     ChordQuality::Major},   // maj7 with the sixth
    {pitchSet({0, 2, 4, 7}),         ChordQuality::Major},   // add9
    {pitchSet({0, 2, 4, 7, 9}),      ChordQuality::Major},   // 6/9
    {pitchSet({0, 2, 4, 7, 11}),     ChordQuality::Major},   // maj9
    {pitchSet({0, 3, 7}),            ChordQuality::Minor},   // minor triad
    {pitchSet({0, 3, 7, 10}),        ChordQuality::Minor},   // m7
    {pitchSet({0, 3, 10}),           ChordQuality::Minor},   // m7 without its fifth
    {pitchSet({0, 3, 7, 9}),         ChordQuality::Minor},   // m6
    {pitchSet({0, 3, 7, 11}),        ChordQuality::Minor},   // mM7
    {pitchSet({0, 2, 3, 7, 10}),     ChordQuality::Minor},   // m9
    {pitchSet({0, 4, 7, 10}),        ChordQuality::Seventh}, // 7
    {pitchSet({0, 4, 10}),           ChordQuality::Seventh}, // 7 without its fifth
    {pitchSet({0, 2, 4, 7, 10}),     ChordQuality::Seventh}, // 9
    {pitchSet({0, 2, 4, 7, 9, 10}),  ChordQuality::Seventh}, // 13
    {pitchSet({0, 4, 7, 9, 10}),     ChordQuality::Seventh}, // 13 without its ninth
    {pitchSet({0, 5, 7, 10}),        ChordQuality::Seventh}, // 7sus4
};
// clang-format on

constexpr bool everyShapeOnce() {
    for (std::size_t i = 0; i < std::size(kChordShapes); ++i)
        for (std::size_t j = i + 1; j < std::size(kChordShapes); ++j)
            if (kChordShapes[i].intervals == kChordShapes[j].intervals)
                return false;
    // Three pitch classes at least: two keys name no chord.
    for (const ChordShape& shape : kChordShapes)
        if (std::popcount(static_cast<unsigned>(shape.intervals)) < 3 || !(shape.intervals & 1u))
            return false;
    return true;
}
static_assert(everyShapeOnce(), "each chord shape once, on its root, of three keys or more");

// The option captioned `letter` + `suffix` ("E" + "m" is Em).
constexpr std::optional<std::size_t> optionByCaption(std::string_view letter,
                                                     std::string_view suffix) {
    for (std::size_t i = 0; i < kChordTable.size(); ++i) {
        const std::string_view caption = kChordTable[i].caption;
        if (caption.size() == letter.size() + suffix.size() &&
            caption.substr(0, letter.size()) == letter && caption.substr(letter.size()) == suffix)
            return i;
    }
    return std::nullopt;
}

// Each pitch class's option letter and the tone that moves it there. A# and Bb are read
// from B; only the major chord has an option of its own on Bb.
struct Spelling {
    std::string_view letter;
    Tone tone;
};
constexpr std::array<Spelling, kPitchClasses> kSpellings{{
    {"C", Tone::Standard},
    {"C", Tone::Sharp},
    {"D", Tone::Standard},
    {"E", Tone::Flat},
    {"E", Tone::Standard},
    {"F", Tone::Standard},
    {"F", Tone::Sharp},
    {"G", Tone::Standard},
    {"A", Tone::Flat},
    {"A", Tone::Standard},
    {"B", Tone::Flat},
    {"B", Tone::Standard},
}};
constexpr int kBFlat = 10;

constexpr std::string_view suffixOf(ChordQuality quality) {
    switch (quality) {
    case ChordQuality::Major:
        return "";
    case ChordQuality::Minor:
        return "m";
    case ChordQuality::Seventh:
        return "7";
    }
    return "";
}

constexpr bool everyOptionExists() {
    for (const Spelling& spelling : kSpellings)
        for (ChordQuality quality :
             {ChordQuality::Major, ChordQuality::Minor, ChordQuality::Seventh})
            if (!optionByCaption(spelling.letter, suffixOf(quality)))
                return false;
    return optionByCaption("Bb", "").has_value();
}
static_assert(everyOptionExists(), "every root letter needs its major, minor and seventh option");

// The quality of the chord built on `root`, when the held pitch classes read from it are one.
std::optional<ChordQuality> qualityOn(PitchSet held, int root) {
    const auto fromRoot = static_cast<PitchSet>(
        ((held >> root) | (held << (kPitchClasses - root))) & ((1u << kPitchClasses) - 1));
    for (const ChordShape& shape : kChordShapes)
        if (shape.intervals == fromRoot)
            return shape.quality;
    return std::nullopt;
}

} // namespace

ChordChoice chordChoiceFor(int root, ChordQuality quality) {
    const int pitchClass = ((root % kPitchClasses) + kPitchClasses) % kPitchClasses;
    if (pitchClass == kBFlat && quality == ChordQuality::Major)
        return {*optionByCaption("Bb", ""), Tone::Standard};
    const Spelling& spelling = kSpellings[static_cast<std::size_t>(pitchClass)];
    return {*optionByCaption(spelling.letter, suffixOf(quality)), spelling.tone};
}

std::optional<ChordChoice> recognizeChord(const std::bitset<128>& held) {
    PitchSet pitches = 0;
    // Per pitch class, its lowest held note; 128 for one not held.
    std::array<int, kPitchClasses> lowest{};
    lowest.fill(static_cast<int>(held.size()));
    for (int note = static_cast<int>(held.size()) - 1; note >= 0; --note)
        if (held[static_cast<std::size_t>(note)]) {
            pitches = static_cast<PitchSet>(pitches | 1u << (note % kPitchClasses));
            lowest[static_cast<std::size_t>(note % kPitchClasses)] = note;
        }
    if (pitches == 0)
        return std::nullopt;
    if ((pitches & (pitches - 1)) == 0) // one pitch class, in one octave or several
        return chordChoiceFor(std::countr_zero(pitches), ChordQuality::Major);

    // Of the readings that fit, the one whose root is held lowest.
    std::optional<ChordChoice> best;
    int bestLowest = static_cast<int>(held.size());
    for (int root = 0; root < kPitchClasses; ++root) {
        if (!(pitches & 1u << root))
            continue;
        const std::optional<ChordQuality> quality = qualityOn(pitches, root);
        if (quality && lowest[static_cast<std::size_t>(root)] < bestLowest) {
            best = chordChoiceFor(root, *quality);
            bestLowest = lowest[static_cast<std::size_t>(root)];
        }
    }
    return best;
}

} // namespace velmor
