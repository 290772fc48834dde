// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/ChordRecognition.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmor {
namespace {

const char* const kRootNames[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

std::bitset<128> keys(std::initializer_list<int> notes) {
    std::bitset<128> held;
    for (int note : notes)
        held.set(static_cast<std::size_t>(note));
    return held;
}

std::string describe(const std::vector<int>& notes) {
    std::string text;
    for (int note : notes)
        text += std::to_string(note) + " ";
    return text;
}

std::string describe(const std::optional<ChordChoice>& choice) {
    if (!choice)
        return "none";
    const char* tones[] = {"", " + Flat", " + Sharp"};
    return std::string(kChordTable[choice->chord].caption) + tones[static_cast<int>(choice->tone)];
}

// The pitch class a caption's root letter names, and the quality its suffix names.
int captionRoot(std::string_view caption) {
    const int letters[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    int root = letters[caption[0] - 'A'];
    if (caption.size() > 1 && caption[1] == 'b')
        root -= 1;
    return (root + 12) % 12;
}

ChordQuality captionQuality(std::string_view caption) {
    if (caption.back() == 'm')
        return ChordQuality::Minor;
    if (caption.back() == '7')
        return ChordQuality::Seventh;
    return ChordQuality::Major;
}

int toneShift(Tone tone) {
    return tone == Tone::Flat ? -1 : tone == Tone::Sharp ? 1 : 0;
}

struct Expected {
    int root;
    ChordQuality quality;
    const char* caption;
    Tone tone;
};

// How a player picks each chord with the mouse: the black keys' roots are read as C#, Eb, F#,
// Ab; on A#/Bb the major chord has its own option and the others are B + Flat.
const Expected kSpellings[] = {
    {0, ChordQuality::Major, "C", Tone::Standard},
    {0, ChordQuality::Minor, "Cm", Tone::Standard},
    {0, ChordQuality::Seventh, "C7", Tone::Standard},
    {1, ChordQuality::Major, "C", Tone::Sharp},
    {1, ChordQuality::Minor, "Cm", Tone::Sharp},
    {1, ChordQuality::Seventh, "C7", Tone::Sharp},
    {2, ChordQuality::Major, "D", Tone::Standard},
    {2, ChordQuality::Minor, "Dm", Tone::Standard},
    {2, ChordQuality::Seventh, "D7", Tone::Standard},
    {3, ChordQuality::Major, "E", Tone::Flat},
    {3, ChordQuality::Minor, "Em", Tone::Flat},
    {3, ChordQuality::Seventh, "E7", Tone::Flat},
    {4, ChordQuality::Major, "E", Tone::Standard},
    {4, ChordQuality::Minor, "Em", Tone::Standard},
    {4, ChordQuality::Seventh, "E7", Tone::Standard},
    {5, ChordQuality::Major, "F", Tone::Standard},
    {5, ChordQuality::Minor, "Fm", Tone::Standard},
    {5, ChordQuality::Seventh, "F7", Tone::Standard},
    {6, ChordQuality::Major, "F", Tone::Sharp},
    {6, ChordQuality::Minor, "Fm", Tone::Sharp},
    {6, ChordQuality::Seventh, "F7", Tone::Sharp},
    {7, ChordQuality::Major, "G", Tone::Standard},
    {7, ChordQuality::Minor, "Gm", Tone::Standard},
    {7, ChordQuality::Seventh, "G7", Tone::Standard},
    {8, ChordQuality::Major, "A", Tone::Flat},
    {8, ChordQuality::Minor, "Am", Tone::Flat},
    {8, ChordQuality::Seventh, "A7", Tone::Flat},
    {9, ChordQuality::Major, "A", Tone::Standard},
    {9, ChordQuality::Minor, "Am", Tone::Standard},
    {9, ChordQuality::Seventh, "A7", Tone::Standard},
    {10, ChordQuality::Major, "Bb", Tone::Standard},
    {10, ChordQuality::Minor, "Bm", Tone::Flat},
    {10, ChordQuality::Seventh, "B7", Tone::Flat},
    {11, ChordQuality::Major, "B", Tone::Standard},
    {11, ChordQuality::Minor, "Bm", Tone::Standard},
    {11, ChordQuality::Seventh, "B7", Tone::Standard},
};

const char* qualityName(ChordQuality quality) {
    return quality == ChordQuality::Major   ? "major"
           : quality == ChordQuality::Minor ? "minor"
                                            : "seventh";
}

TEST(ChordChoiceFor, EveryRootAndQualityPicksTheOptionAPlayerWould) {
    ASSERT_EQ(std::size(kSpellings), 36u);
    for (const Expected& row : kSpellings) {
        const std::string name = std::string(kRootNames[row.root]) + " " + qualityName(row.quality);
        const ChordChoice choice = chordChoiceFor(row.root, row.quality);
        ASSERT_LT(choice.chord, kChordTable.size()) << name;
        const std::string_view caption = kChordTable[choice.chord].caption;
        EXPECT_EQ(caption, row.caption) << name;
        EXPECT_EQ(choice.tone, row.tone) << name << " on " << caption;
        // Whatever the spelling, the option and its shift sound the chord played.
        EXPECT_EQ((captionRoot(caption) + toneShift(choice.tone) + 12) % 12, row.root) << name;
        EXPECT_EQ(captionQuality(caption), row.quality) << name;
        // A root given outside 0..11 is its pitch class.
        EXPECT_EQ(chordChoiceFor(row.root + 24, row.quality), choice) << name << " two up";
        EXPECT_EQ(chordChoiceFor(row.root - 12, row.quality), choice) << name << " one down";
    }
}

struct Shape {
    const char* name;
    ChordQuality quality;
    std::vector<int> intervals; // from the root, rising
};

// Chords read the same whichever tone is in the bass (the sixth and the minor seventh, the
// minor ninth and the sixth with its major seventh are not: they read as each other's
// inversions, below).
const Shape kShapes[] = {
    {"major", ChordQuality::Major, {0, 4, 7}},
    {"major seventh", ChordQuality::Major, {0, 4, 7, 11}},
    {"major seventh without its fifth", ChordQuality::Major, {0, 4, 11}},
    {"added ninth", ChordQuality::Major, {0, 2, 4, 7}},
    {"six nine", ChordQuality::Major, {0, 2, 4, 7, 9}},
    {"major ninth", ChordQuality::Major, {0, 2, 4, 7, 11, 14}},
    {"minor", ChordQuality::Minor, {0, 3, 7}},
    {"minor seventh without its fifth", ChordQuality::Minor, {0, 3, 10}},
    {"minor sixth", ChordQuality::Minor, {0, 3, 7, 9}},
    {"minor major seventh", ChordQuality::Minor, {0, 3, 7, 11}},
    {"seventh", ChordQuality::Seventh, {0, 4, 7, 10}},
    {"seventh without its fifth", ChordQuality::Seventh, {0, 4, 10}},
    {"ninth", ChordQuality::Seventh, {0, 4, 7, 10, 14}},
    {"thirteenth", ChordQuality::Seventh, {0, 4, 7, 10, 14, 21}},
    {"thirteenth without its ninth", ChordQuality::Seventh, {0, 4, 7, 10, 21}},
    {"seventh suspended", ChordQuality::Seventh, {0, 5, 7, 10}},
};

TEST(RecognizeChord, EveryRootQualityAndInversionWithAndWithoutDoubling) {
    for (int root = 0; root < 12; ++root)
        for (const Shape& shape : kShapes) {
            const std::optional<ChordChoice> expected = chordChoiceFor(root, shape.quality);
            for (std::size_t inversion = 0; inversion < shape.intervals.size(); ++inversion) {
                // The inversion's lower tones go up an octave, from a bass in the left hand.
                std::vector<int> notes;
                for (std::size_t i = 0; i < shape.intervals.size(); ++i)
                    notes.push_back(36 + root + shape.intervals[i] + (i < inversion ? 12 : 0));
                std::vector<int> doubled = notes;
                for (int note : notes)
                    doubled.push_back(note + 24);
                doubled.push_back(notes[inversion] - 12); // the bass doubled below
                for (const std::vector<int>* voicing : {&notes, &doubled}) {
                    std::bitset<128> held;
                    for (int note : *voicing)
                        held.set(static_cast<std::size_t>(note));
                    EXPECT_EQ(describe(recognizeChord(held)), describe(expected))
                        << kRootNames[root] << " " << shape.name << ", inversion " << inversion
                        << ": " << describe(*voicing);
                }
            }
        }
}

TEST(RecognizeChord, OneKeyAloneIsTheMajorChordOnIt) {
    for (int note = 0; note < 128; ++note) {
        const std::string name = "note " + std::to_string(note);
        const std::optional<ChordChoice> expected = chordChoiceFor(note % 12, ChordQuality::Major);
        EXPECT_EQ(describe(recognizeChord(keys({note}))), describe(expected)) << name;
        // The same pitch class in other octaves is still one key's chord.
        std::bitset<128> octaves;
        for (int doubled = note % 12; doubled < 128; doubled += 12)
            octaves.set(static_cast<std::size_t>(doubled));
        EXPECT_EQ(describe(recognizeChord(octaves)), describe(expected)) << name << " in octaves";
    }
}

TEST(RecognizeChord, TheLowestRootDecidesBetweenTheSixthAndTheMinorSeventh) {
    struct Case {
        const char* name;
        std::initializer_list<int> notes;
        const char* caption;
        Tone tone;
    };
    // C3 = 48, Eb3 = 51, E3 = 52, G3 = 55, A3 = 57, Bb3 = 58.
    const Case cases[] = {
        {"C E G A: C6", {48, 52, 55, 57}, "C", Tone::Standard},
        {"A C E G: Am7", {45, 48, 52, 55}, "Am", Tone::Standard},
        {"C E G A with A doubled below C: Am7", {45, 48, 52, 55, 57}, "Am", Tone::Standard},
        {"C Eb G Bb: Cm7", {48, 51, 55, 58}, "Cm", Tone::Standard},
        {"Eb G Bb C: Eb6", {51, 55, 58, 60}, "E", Tone::Flat},
        // Neither root in the bass: the root with the lower key of its own.
        {"E G A C: Am7", {52, 55, 57, 60}, "Am", Tone::Standard},
        {"G C E A: C6", {43, 48, 52, 57}, "C", Tone::Standard},
        {"G Bb C Eb: Cm7", {43, 46, 48, 51}, "Cm", Tone::Standard},
        {"Bb Eb G C: Eb6", {46, 51, 55, 60}, "E", Tone::Flat},
        // The same pair a tritone away: F#6 or D#m7 (read as Ebm7).
        {"F# A# C# D#: F#6", {42, 46, 49, 51}, "F", Tone::Sharp},
        {"D# F# A# C#: Ebm7", {39, 42, 46, 49}, "Em", Tone::Flat},
        // The minor ninth and the sixth with its major seventh: C D Eb G Bb.
        {"C Eb G Bb D: Cm9", {48, 51, 55, 58, 62}, "Cm", Tone::Standard},
        {"C D Eb G Bb: Cm9", {48, 50, 51, 55, 58}, "Cm", Tone::Standard},
        {"Eb G Bb C D: Eb6 with its major seventh", {51, 55, 58, 60, 62}, "E", Tone::Flat},
        {"C E G A B: C6 with its major seventh", {48, 52, 55, 57, 59}, "C", Tone::Standard},
        {"A B C E G: Am9", {45, 47, 48, 52, 55}, "Am", Tone::Standard},
        // The minor sixth with its sixth in the bass: half-diminished has no option.
        {"A C Eb G: Cm6", {45, 48, 51, 55}, "Cm", Tone::Standard},
    };
    for (const Case& c : cases) {
        const std::optional<ChordChoice> choice = recognizeChord(keys(c.notes));
        ASSERT_TRUE(choice) << c.name;
        EXPECT_EQ(kChordTable[choice->chord].caption, c.caption) << c.name;
        EXPECT_EQ(choice->tone, c.tone) << c.name;
    }
}

TEST(RecognizeChord, ChordsOutsideTheOptionsInEveryKeyReadAsNone) {
    const std::pair<const char*, std::vector<int>> shapes[] = {
        {"no key", {}},
        {"a third", {0, 4}},
        {"a fifth", {0, 7}},
        {"a semitone", {0, 1}},
        {"a fifth doubled", {0, 7, 12, 19}},
        {"a cluster", {0, 1, 2}},
        {"diminished", {0, 3, 6}},
        {"diminished seventh", {0, 3, 6, 9}},
        {"augmented", {0, 4, 8}},
        {"suspended fourth", {0, 5, 7}},
        {"suspended second", {0, 2, 7}},
        {"augmented seventh", {0, 4, 8, 10}},
        {"seventh with a major seventh", {0, 4, 7, 10, 11}},
        {"major and minor third", {0, 3, 4, 7}},
        {"every key", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (int root = 0; root < 12; ++root)
        for (const auto& [name, intervals] : shapes) {
            std::bitset<128> held;
            for (int interval : intervals)
                held.set(static_cast<std::size_t>(48 + root + interval));
            EXPECT_EQ(describe(recognizeChord(held)), "none") << name << " on " << kRootNames[root];
        }
}

TEST(RecognizeChord, TheWholeMidiRangeCounts) {
    // The lowest and highest keys: C-1 E-1 G-1, and E9 G9 with C9 below.
    EXPECT_EQ(describe(recognizeChord(keys({0, 4, 7}))), "C");
    EXPECT_EQ(describe(recognizeChord(keys({120, 124, 127}))), "C");
    EXPECT_EQ(describe(recognizeChord(keys({0, 124, 127}))), "C");
    EXPECT_EQ(describe(recognizeChord(keys({11, 126, 127}))), "G")
        << "B F# G: Gmaj7 without its fifth";
    EXPECT_EQ(describe(recognizeChord(keys({1, 126, 127}))), "none") << "C# F# G";
}

} // namespace
} // namespace velmor
