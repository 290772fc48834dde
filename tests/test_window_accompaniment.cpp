// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/fakes/WindowFixture.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velmor::test {
namespace {

struct Accompanied : Velmor {
    Accompanied() {
        click("optC");
        click("optPerformance(0)");
        forget();
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i)
            window->Timer1_Timer();
    }
    QScrollBar* scroll() const { return control<QScrollBar>("HScroll1"); }
    QString shown() const { return control<QLineEdit>("txtScroll")->text(); }
};

TEST(Accompaniment, StartPlaysTheBrokenChordFromSlotOne) {
    Accompanied velmor;
    velmor.click("cmdMelodyStart");
    EXPECT_TRUE(velmor.window->Timer1().enabled());
    EXPECT_EQ(velmor.window->Timer1().interval(), 200);
    EXPECT_TRUE(velmor.window->Timer1().ticking());
    velmor.ticks(7);
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 64, 67, 72, 67, 64, 60}));
    EXPECT_EQ(velmor.midi.messages.front(), 0x007F3C90u);
    EXPECT_EQ(velmor.window->Timer1().interval(), 199); // the scroll bar's step from then on
}

TEST(Accompaniment, AChordChangeMidCycleKeepsThePosition) {
    Accompanied velmor;
    velmor.click("cmdMelodyStart");
    velmor.ticks(2);
    velmor.click("optAm"); // -3 4 9 12
    velmor.ticks(2);
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 64, 69, 72}));
}

TEST(Accompaniment, EndThenStartResumesAtSlotOne) {
    Accompanied velmor;
    velmor.click("cmdMelodyStart");
    velmor.ticks(3);
    velmor.click("cmdMelodyEnd");
    EXPECT_FALSE(velmor.window->Timer1().enabled());
    EXPECT_EQ(velmor.window->Timer1().interval(), 0);
    EXPECT_FALSE(velmor.window->Timer1().ticking());
    velmor.click("cmdMelodyStart");
    velmor.ticks(2);
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 64, 67, 60, 64}));
}

TEST(Accompaniment, StartWithoutAStyleTicksOnceAndStops) {
    Velmor velmor;
    velmor.click("optC");
    velmor.forget();
    velmor.click("cmdMelodyStart");
    velmor.window->Timer1_Timer();
    EXPECT_TRUE(velmor.midi.messages.empty());
    EXPECT_EQ(velmor.window->Timer1().interval(), 0);
    EXPECT_TRUE(velmor.window->Timer1().enabled());
    EXPECT_FALSE(velmor.window->Timer1().ticking());
    // Choosing a style afterwards does not start it again.
    velmor.click("optPerformance(2)");
    EXPECT_FALSE(velmor.window->Timer1().ticking());
}

TEST(Accompaniment, TheShortestScrollValuesPlayOneNotePerStart) {
    Accompanied velmor;
    velmor.scroll()->setValue(32);
    EXPECT_EQ(velmor.shown(), "0");
    for (int press = 0; press < 3; ++press) {
        velmor.click("cmdMelodyStart");
        velmor.window->Timer1_Timer();
        EXPECT_FALSE(velmor.window->Timer1().ticking()) << "press " << press;
    }
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 60, 60}));
}

TEST(Accompaniment, AStyleClickPresetsTheTempoAndRestartsTheCycle) {
    Accompanied velmor;
    velmor.click("cmdMelodyStart");
    velmor.ticks(3);
    velmor.scroll()->setValue(20000);
    EXPECT_EQ(velmor.shown(), "610");

    velmor.click("optPerformance(1)");
    EXPECT_EQ(velmor.scroll()->value(), 13107);
    EXPECT_EQ(velmor.shown(), "400");
    EXPECT_EQ(velmor.window->accompaniment().stepIndex, 1);
    EXPECT_TRUE(velmor.window->Timer1().ticking()) << "the timer is left alone";
    velmor.ticks(1);
    EXPECT_EQ(velmor.window->Timer1().interval(), 400);

    for (const char* style : {"optPerformance(0)", "optPerformance(2)", "optPerformance(3)"}) {
        velmor.scroll()->setValue(100);
        velmor.click(style);
        EXPECT_EQ(velmor.scroll()->value(), 6553) << style;
        EXPECT_EQ(velmor.shown(), "199") << style;
    }
    // Already at its preset: the tempo stays and the cycle still starts over.
    velmor.ticks(2);
    velmor.click("optPerformance(0)");
    EXPECT_EQ(velmor.window->accompaniment().stepIndex, 1);
}

TEST(Accompaniment, ScrollStepsAndTypedNumbers) {
    Accompanied velmor;
    auto* scroll = velmor.scroll();
    scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(scroll->value(), 6603);
    EXPECT_EQ(velmor.shown(), "201");
    scroll->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(scroll->value(), 5603);
    EXPECT_EQ(velmor.shown(), "170");
    scroll->setValue(32767);
    EXPECT_EQ(velmor.shown(), "1000");

    // Typing a number into the box changes no tempo.
    auto* box = velmor.control<QLineEdit>("txtScroll");
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, "5");
    EXPECT_EQ(box->text(), "5");
    EXPECT_EQ(velmor.window->accompaniment().tickInterval, 1000);
    velmor.click("cmdMelodyStart");
    velmor.forget();
    velmor.ticks(1);
    EXPECT_EQ(velmor.window->Timer1().interval(), 1000);
}

TEST(Accompaniment, DragPositionsAreNotHandledUntilTheThumbIsLetGo) {
    Accompanied velmor;
    auto* scroll = velmor.scroll();
    scroll->setSliderDown(true);
    scroll->setSliderPosition(20000);
    EXPECT_EQ(velmor.shown(), "199");
    scroll->setSliderDown(false);
    EXPECT_EQ(velmor.shown(), "610");
}

TEST(Accompaniment, SharpAndFlatAreHeardFromTheNextStep) {
    Accompanied velmor;
    velmor.click("cmdMelodyStart");
    velmor.ticks(1);
    velmor.click("optSharp");
    velmor.ticks(1);
    velmor.click("optFlat");
    velmor.ticks(1);
    velmor.click("optE7"); // back to the standard tone
    velmor.ticks(1);
    EXPECT_TRUE(velmor.control<QRadioButton>("optStandard")->isChecked());
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 65, 66, 71}));
}

TEST(Accompaniment, WithoutAChordItPlaysMiddleCAndFlatDriftsDown) {
    Velmor velmor;
    velmor.click("optPerformance(0)");
    velmor.click("cmdMelodyStart");
    velmor.forget();
    velmor.window->Timer1_Timer();
    velmor.click("optFlat");
    velmor.window->Timer1_Timer();
    velmor.window->Timer1_Timer();
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 59, 58}));
}

TEST(Accompaniment, TheRealTimerPlaysTheStepsInOrder) {
    Accompanied velmor;
    velmor.scroll()->setValue(330); // 10 ms steps
    velmor.click("cmdMelodyStart");
    EXPECT_TRUE(QTest::qWaitFor([&] { return velmor.midi.messages.size() >= 8; }, 5000));
    velmor.click("cmdMelodyEnd");
    const std::vector<int> notes = velmor.midi.notes();
    const std::vector<int> cycle{60, 64, 67, 72, 67, 64};
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], cycle[i % cycle.size()]) << "step " << i;
    const std::size_t count = velmor.midi.messages.size();
    QTest::qWait(50);
    EXPECT_EQ(velmor.midi.messages.size(), count) << "nothing after Melody End";
}

} // namespace
} // namespace velmor::test
