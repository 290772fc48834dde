// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/Chords.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct Expected {
    const char* name;
    std::array<std::int16_t, 4> tones;
    std::int16_t bass;
};

// The voicings as they sound, checked independently of the table's own layout.
constexpr Expected kRows[] = {
    {"optC", {0, 4, 7, 12}, -5},    {"optC7", {0, 4, 7, 10}, -5},  {"optCm", {0, 3, 7, 12}, -5},
    {"optD", {2, 6, 9, 14}, -3},    {"optD7", {2, 6, 9, 12}, -3},  {"optDm", {2, 5, 9, 14}, -3},
    {"optE", {-1, 4, 8, 11}, -8},   {"optE7", {2, 4, 8, 11}, -8},  {"optEm", {-1, 4, 7, 11}, -8},
    {"optF", {0, 5, 9, 12}, -7},    {"optF7", {0, 3, 9, 12}, -7},  {"optFm", {0, 5, 8, 12}, -7},
    {"optG", {-1, 7, 11, 14}, -5},  {"optG7", {-1, 5, 7, 11}, -5}, {"optGm", {-2, 7, 10, 14}, -5},
    {"optA", {-3, 4, 9, 13}, -8},   {"optA7", {-3, 4, 7, 13}, -8}, {"optAm", {-3, 4, 9, 12}, -8},
    {"optB", {-1, 3, 6, 11}, -6},   {"optB7", {-1, 3, 6, 9}, -6},  {"optBm", {-1, 2, 6, 11}, -6},
    {"optBb", {-2, 5, 10, 14}, -7},
};

TEST(EvaluateChord, EveryRowUnderEachTone) {
    ASSERT_EQ(std::size(kRows), kChordTable.size());
    for (std::size_t i = 0; i < kChordTable.size(); ++i) {
        EXPECT_EQ(kChordTable[i].name, kRows[i].name);
        for (const auto& [tone, by] :
             {std::pair{Tone::Standard, 0}, std::pair{Tone::Flat, -1}, std::pair{Tone::Sharp, 1}}) {
            // Start from a previous chord's values: every row sets all five.
            ChordTones tones{{30, 30, 30, 30}, 30};
            for (int tick = 0; tick < 3; ++tick) {
                EvaluateChord(tones, i, tone);
                for (int t = 0; t < 4; ++t)
                    EXPECT_EQ(tones.chordTone[t], kRows[i].tones[t] + by)
                        << kRows[i].name << " tone " << t + 1 << " shift " << by;
                EXPECT_EQ(tones.bassTone, kRows[i].bass + by) << kRows[i].name << " shift " << by;
            }
        }
    }
}

TEST(EvaluateChord, WithoutAChordTheShiftDriftsAndStopsAtTheValidNotes) {
    ChordTones tones;
    EvaluateChord(tones, std::nullopt, Tone::Standard);
    EXPECT_EQ(tones.chordTone, (std::array<std::int16_t, 4>{0, 0, 0, 0}));
    for (int tick = 1; tick <= 3; ++tick) {
        EvaluateChord(tones, std::nullopt, Tone::Flat);
        EXPECT_EQ(tones.chordTone,
                  (std::array<std::int16_t, 4>{std::int16_t(-tick), std::int16_t(-tick),
                                               std::int16_t(-tick), std::int16_t(-tick)}));
        EXPECT_EQ(tones.bassTone, -tick);
    }
    EvaluateChord(tones, std::nullopt, Tone::Standard);
    EXPECT_EQ(tones.bassTone, -3);

    // Far past the 16-bit range: held at the lowest and the highest valid note.
    for (int tick = 0; tick < 40000; ++tick)
        EvaluateChord(tones, std::nullopt, Tone::Flat);
    EXPECT_EQ(tones.chordTone[0], -60);
    EXPECT_EQ(tones.bassTone, -60);
    for (int tick = 0; tick < 40000; ++tick)
        EvaluateChord(tones, std::nullopt, Tone::Sharp);
    EXPECT_EQ(tones.chordTone[3], 67);
    EXPECT_EQ(tones.bassTone, 67);

    // The first chord chosen replaces the drift at once.
    EvaluateChord(tones, 0, Tone::Standard);
    EXPECT_EQ(tones.chordTone, (std::array<std::int16_t, 4>{0, 4, 7, 12}));
    EXPECT_EQ(tones.bassTone, -5);
}

} // namespace
} // namespace velmor
