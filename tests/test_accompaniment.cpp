// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/Accompaniment.h"
#include "accompaniment/Tempo.h"
#include "tests/fakes/FakeTickControls.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr std::size_t kOptC = 0;

struct Cycle {
    int style;
    std::vector<int> offsets; // two cycles and one note more
};

TEST(AccompanimentTick, EachStyleCyclesThroughItsSlotsAndSkipsSlotZero) {
    const Cycle cycles[] = {
        {0, {0, 4, 7, 12, 7, 4, 0, 4, 7, 12, 7, 4, 0}},
        {1, {0, 4, 7, 4, 12, 4, 7, 4, 0, 4, 7, 4, 12, 4, 7, 4, 0}},
        {2, {0, 4, 7, 12, 7, 4, 12, 7, 4, 12, 7, 4, 0, 4, 7, 12, 7, 4, 12, 7, 4, 12, 7, 4, 0}},
        {3, {0, 4, 7, -5, 12, 4, 7, 0, 4, 7, -5, 12, 4, 7, 0}},
    };
    for (const Cycle& cycle : cycles) {
        test::FakeTickControls controls;
        controls.chord = kOptC;
        controls.style = cycle.style;
        Accompaniment accompaniment;
        accompaniment.stepIndex = 1;
        for (std::size_t i = 0; i < cycle.offsets.size(); ++i)
            accompaniment.tick(controls);
        EXPECT_EQ(controls.notes, cycle.offsets) << "style " << cycle.style + 1;
        EXPECT_EQ(accompaniment.stepIndex, 2) << "style " << cycle.style + 1;
        EXPECT_EQ(accompaniment.patternNote, 0);
    }
}

TEST(AccompanimentTick, StyleThreeWrapsFromSlotTwelveToOne) {
    test::FakeTickControls controls;
    controls.chord = kOptC;
    controls.style = 2;
    Accompaniment accompaniment;
    accompaniment.stepIndex = 12;
    accompaniment.tick(controls);
    EXPECT_EQ(accompaniment.stepIndex, 1);
    EXPECT_EQ(controls.notes, std::vector<int>{4});
}

TEST(AccompanimentTick, StyleFourHoldsItsFirstToneForTwoSteps) {
    test::FakeTickControls controls;
    controls.chord = kOptC;
    controls.style = 3;
    Accompaniment accompaniment;
    accompaniment.stepIndex = 1;
    for (int i = 0; i < 8; ++i)
        accompaniment.tick(controls);
    // Each tick sets the step length first, then the style's own period for the next gap.
    EXPECT_EQ(controls.periods, (std::vector<int>{199, 398, 199, 199, 199, 199, 199, 199, 199, 199,
                                                  199, 199, 199, 199, 199, 398}));

    controls.periods.clear();
    controls.value = kScrollMax;
    accompaniment.tick(controls);
    EXPECT_EQ(controls.periods, (std::vector<int>{1000, 1000})); // slot 2 next: no doubling
}

TEST(AccompanimentTick, WithoutAStyleTheTimerStopsAndNothingPlays) {
    test::FakeTickControls controls;
    controls.chord = kOptC;
    Accompaniment accompaniment;
    accompaniment.stepIndex = 3;
    accompaniment.tick(controls);
    EXPECT_TRUE(controls.notes.empty());
    EXPECT_EQ(controls.periods, (std::vector<int>{199, 0}));
    EXPECT_EQ(accompaniment.stepIndex, 3);
    // The chord is still evaluated on such a tick.
    EXPECT_EQ(accompaniment.tones.bassTone, -5);
}

TEST(AccompanimentTick, AChordChangeKeepsThePositionInTheCycle) {
    test::FakeTickControls controls;
    controls.chord = kOptC;
    controls.style = 0;
    Accompaniment accompaniment;
    accompaniment.stepIndex = 1;
    accompaniment.tick(controls);
    accompaniment.tick(controls);
    controls.chord = 15; // optA: -3 4 9 13
    accompaniment.tick(controls);
    accompaniment.tick(controls);
    EXPECT_EQ(controls.notes, (std::vector<int>{0, 4, 9, 13}));
}

TEST(AccompanimentTick, ShortScrollValuesPlayOneNoteAndStop) {
    test::FakeTickControls controls;
    controls.chord = kOptC;
    controls.style = 0;
    controls.value = 32;
    Accompaniment accompaniment;
    accompaniment.stepIndex = 1;
    accompaniment.tick(controls);
    EXPECT_EQ(controls.notes, std::vector<int>{0});
    EXPECT_EQ(controls.periods, std::vector<int>{0});
}

TEST(Tempo, TickIntervalFromTheScrollBar) {
    const std::pair<int, int> cases[] = {{0, 0},       {32, 0},      {33, 1},     {6553, 199},
                                         {6603, 201},  {6503, 198},  {7553, 230}, {5553, 169},
                                         {13107, 400}, {32767, 1000}};
    for (const auto& [value, milliseconds] : cases)
        EXPECT_EQ(ComputeTickInterval(static_cast<std::int16_t>(value), kScrollMax), milliseconds)
            << "value " << value;
}

TEST(Tempo, StylePresetsRoundHalfToEven) {
    EXPECT_EQ(presetPosition(stylePresetPerMille(0), kScrollMax), 6553);
    EXPECT_EQ(presetPosition(stylePresetPerMille(1), kScrollMax), 13107);
    EXPECT_EQ(presetPosition(stylePresetPerMille(2), kScrollMax), 6553);
    EXPECT_EQ(presetPosition(stylePresetPerMille(3), kScrollMax), 6553);
    // Halves go to the even neighbour: 0.5 * 5 = 2.5 and 0.5 * 7 = 3.5.
    EXPECT_EQ(presetPosition(500, 5), 2);
    EXPECT_EQ(presetPosition(500, 7), 4);
}

} // namespace
} // namespace velmor
