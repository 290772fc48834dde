// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/NoteKeyButton.h"
#include "tests/fakes/ScriptedMidiInput.h"
#include "tests/fakes/WindowFixture.h"

#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;

// A window that plays from a scripted MIDI keyboard, split at G3.
struct WithKeyboard : Velmor {
    explicit WithKeyboard(bool syncStart = false) {
        window->playFrom(std::make_unique<ScriptedMidiInput>(script), kDefaultSplit, syncStart);
        forget();
    }
    bool checked(const char* name) const { return control<QRadioButton>(name)->isChecked(); }
    // The left hand strikes `notes` a few milliseconds apart, holds them, and lets go.
    void chord(std::initializer_list<int> notes) {
        for (int note : notes) {
            script->play(kNoteOn, static_cast<std::uint8_t>(note), 90);
            QTest::qWait(5);
        }
        settle();
        for (int note : notes)
            script->play(kNoteOff, static_cast<std::uint8_t>(note), 0);
        settle();
    }
    // Waits until everything played has been read and the hand's chord has been read too.
    void settle() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return script->waiting.empty() && !window->keyboard()->settling(); }, 5000));
    }
    // Waits until `count` messages reached the output.
    bool sent(std::size_t count) {
        return QTest::qWaitFor([&] { return midi.messages.size() >= count; }, 5000);
    }
    bool held(const char* key) const { return control<NoteKeyButton>(key)->held(); }
    // The first pattern at its 199 ms steps, started; nothing played yet.
    void startAccompaniment() {
        click("optPerformance(0)");
        click("cmdMelodyStart");
        forget();
    }

    std::shared_ptr<KeyboardScript> script = std::make_shared<KeyboardScript>();
};

struct ChordCase {
    std::initializer_list<int> notes;
    const char* option;
    const char* tone;
};

TEST(MidiKeyboard, TheLeftHandSelectsTheChordAndToneOptionsAsTheMouseWould) {
    const ChordCase cases[] = {
        {{45, 48, 52}, "optAm", "optStandard"}, // A C E
        {{49, 53, 44}, "optC", "optSharp"},     // C# F G#, G# below
        {{51, 43, 46}, "optE", "optFlat"},      // Eb G Bb
        {{46, 50, 53}, "optBb", "optStandard"}, // Bb D F
        {{46, 49, 53}, "optBm", "optFlat"},     // Bbm
        {{43, 47, 50, 53}, "optG7", "optStandard"},
        {{50}, "optD", "optStandard"}, // one key: the major chord on it
    };
    WithKeyboard velmor;
    for (const ChordCase& c : cases) {
        velmor.chord(c.notes);
        EXPECT_TRUE(velmor.checked(c.option)) << c.option;
        EXPECT_TRUE(velmor.checked(c.tone)) << c.option << " " << c.tone;
    }
    // Nothing the left hand plays is heard.
    EXPECT_TRUE(velmor.midi.messages.empty());
}

TEST(MidiKeyboard, AChordAlreadySelectedUnderSharpPlaysAsTheKeysAsk) {
    WithKeyboard velmor;
    velmor.chord({40, 44, 47}); // E
    velmor.click("optSharp");
    velmor.chord({40, 44, 47});
    EXPECT_TRUE(velmor.checked("optE"));
    EXPECT_TRUE(velmor.checked("optStandard"));
}

TEST(MidiKeyboard, WhatNamesNoChordAndLettingGoChangeNothing) {
    WithKeyboard velmor;
    velmor.chord({45, 48, 52}); // A minor
    for (const auto& notes : {std::initializer_list<int>{45, 48}, {45, 46, 47}, {45, 48, 51}})
        velmor.chord(notes);
    EXPECT_TRUE(velmor.checked("optAm"));
    EXPECT_TRUE(velmor.checked("optStandard"));
}

TEST(MidiKeyboard, AChordPlayedWhileStoppedIsHeardWhenTheAccompanimentStarts) {
    WithKeyboard velmor;
    velmor.click("optPerformance(0)");
    velmor.chord({38, 41, 45}); // D minor: 2 5 9 14 / -3
    velmor.forget();
    velmor.click("cmdMelodyStart");
    for (int i = 0; i < 4; ++i)
        velmor.window->Timer1_Timer();
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{62, 65, 69, 74}));
}

TEST(MidiKeyboard, TheRightHandSoundsOnChannelOneWithItsOwnVelocityAndShowsItsKey) {
    WithKeyboard velmor;
    velmor.script->play(0x92, 67, 64); // G4 on channel 3
    ASSERT_TRUE(velmor.sent(1));
    EXPECT_EQ(velmor.midi.messages[0], 0x00404390u);
    EXPECT_EQ(velmor.midi.handles[0], velmor.sound.hMidiOut);
    EXPECT_TRUE(velmor.held("cmdsol"));
    velmor.script->play(0xB0, 64, 127); // the sustain pedal
    velmor.script->play(0x92, 67, 0);   // a note-on of velocity 0 ends the note
    ASSERT_TRUE(velmor.sent(3));
    EXPECT_EQ(velmor.midi.messages[1], 0x007F40B0u);
    EXPECT_EQ(velmor.midi.messages[2], 0x00004380u);
    EXPECT_FALSE(velmor.held("cmdsol"));
}

TEST(MidiKeyboard, AKeyboardThatGoesEndsEveryNoteItStartedAndLetsThePedalGo) {
    WithKeyboard velmor;
    velmor.script->play(kNoteOn, 72, 100);
    velmor.script->play(kNoteOn, 76, 100);
    velmor.script->play(0xB0, 64, 100);
    ASSERT_TRUE(velmor.sent(3));
    velmor.script->gone();
    ASSERT_TRUE(velmor.sent(6));
    const std::vector<std::uint32_t> ends(velmor.midi.messages.begin() + 3,
                                          velmor.midi.messages.end());
    for (const std::uint32_t end : {0x00004880u, 0x00004C80u, 0x000040B0u})
        EXPECT_NE(std::find(ends.begin(), ends.end(), end), ends.end()) << std::hex << end;
    EXPECT_FALSE(velmor.held("cmddo2"));
    EXPECT_FALSE(velmor.held("cmdmi2"));
}

TEST(MidiKeyboard, TheOutputsOwnDeviceIsNotSentItsKeysBackButStillShowsThemAndPicksTheChord) {
    WithKeyboard velmor;
    velmor.script->play(kNoteOn, 60, 100, 1, true);
    velmor.script->play(kNoteOn, 45, 100, 1, true);
    velmor.script->play(kNoteOn, 48, 100, 1, true);
    velmor.script->play(kNoteOn, 52, 100, 1, true);
    velmor.settle();
    EXPECT_TRUE(velmor.held("cmddo"));
    EXPECT_TRUE(velmor.checked("optAm"));
    EXPECT_TRUE(velmor.midi.messages.empty());
}

TEST(MidiKeyboard, NothingIsReadAfterTheExitsReset) {
    WithKeyboard velmor;
    velmor.click("cmdexit");
    velmor.script->play(kNoteOn, 72, 100);
    velmor.script->play(kNoteOn, 45, 100);
    // The window's events run on; the script's descriptor is no longer watched.
    QCoreApplication::processEvents();
    EXPECT_EQ(velmor.script->waiting.size(), 2u);
    const auto reset =
        std::find(velmor.log.begin(), velmor.log.end(), "reset " + std::string("4D490000"));
    ASSERT_NE(reset, velmor.log.end());
    EXPECT_EQ(std::count_if(reset, velmor.log.end(),
                            [](const std::string& call) { return call.starts_with("short"); }),
              0);
}

TEST(MidiKeyboard, ALegatoChangeReadsTheNewChord) {
    WithKeyboard velmor;
    for (const int note : {43, 48, 52}) // G2 C3 E3, held: C
        velmor.script->play(kNoteOn, static_cast<std::uint8_t>(note), 90);
    velmor.settle();
    ASSERT_TRUE(velmor.checked("optC"));
    // To F the way a hand moves: A2 and F3 down, then G2 and E3 up.
    for (const auto& [status, note] :
         {std::pair{kNoteOn, 45}, {kNoteOn, 53}, {kNoteOff, 43}, {kNoteOff, 52}})
        velmor.script->play(status, static_cast<std::uint8_t>(note), 90);
    velmor.settle();
    EXPECT_TRUE(velmor.checked("optF"));
}

// The keys dated as they reached the input, the window reading them only now, all at once.
TEST(MidiKeyboard, AWindowThatReadsAHandLateStillReadsItOnItsOwnTimes) {
    WithKeyboard velmor;
    const auto now = std::chrono::steady_clock::now();
    velmor.script->playAt(now - 60ms, kNoteOn, 45, 90); // A2, long enough ago to be A major
    velmor.script->playAt(now - 50ms, kNoteOn, 48, 90);
    velmor.script->playAt(now - 40ms, kNoteOn, 52, 90);
    velmor.settle();
    EXPECT_TRUE(velmor.checked("optAm"));
    EXPECT_FALSE(velmor.checked("optA"));
}

TEST(MidiKeyboard, AChordPlayedJustBeforeAStepIsHeardAtThatStep) {
    WithKeyboard velmor;
    velmor.chord({43, 48, 52}); // C
    velmor.startAccompaniment();
    // D (A2 D3 F#3), its last key 5 ms before the step; the window has not read it yet.
    const auto now = std::chrono::steady_clock::now();
    for (const int note : {45, 50, 54})
        velmor.script->playAt(now - 5ms, kNoteOn, static_cast<std::uint8_t>(note), 90);
    velmor.window->Timer1_Timer();
    EXPECT_TRUE(velmor.checked("optD"));
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{62})) << "D's pattern, from its first slot";
}

TEST(MidiKeyboard, AHandRolledAcrossAStepPlaysTheChordBeforeUntilItNamesAChord) {
    WithKeyboard velmor;
    velmor.chord({43, 48, 52}); // C
    velmor.startAccompaniment();
    velmor.script->play(kNoteOn, 45, 90); // A2, on the way to A minor
    velmor.window->Timer1_Timer();
    EXPECT_TRUE(velmor.checked("optC")) << "never A major";
    velmor.script->play(kNoteOn, 48, 90);
    velmor.window->Timer1_Timer();
    EXPECT_TRUE(velmor.checked("optC")) << "A C names nothing";
    velmor.script->play(kNoteOn, 52, 90);
    velmor.window->Timer1_Timer();
    EXPECT_TRUE(velmor.checked("optAm"));
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{60, 64, 69})) << "C, C, then A minor";
}

TEST(MidiKeyboard, TheKeyboardsStartContinueAndStopPressMelodyStartAndEnd) {
    WithKeyboard velmor;
    velmor.click("optPerformance(0)");
    for (const std::uint8_t start : {0xFA, 0xFB}) {
        velmor.script->realTime(start);
        ASSERT_TRUE(QTest::qWaitFor([&] { return velmor.window->Timer1().ticking(); }, 5000))
            << std::hex << int(start);
        EXPECT_EQ(velmor.window->Timer1().interval(), 200);
        velmor.script->realTime(0xFC);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !velmor.window->Timer1().ticking(); }, 5000));
    }
    // A Stop read at a step ends the accompaniment before that step sounds.
    velmor.startAccompaniment();
    velmor.script->realTime(0xFC);
    velmor.window->Timer1_Timer();
    EXPECT_FALSE(velmor.window->Timer1().ticking());
    EXPECT_TRUE(velmor.midi.messages.empty());
}

TEST(MidiKeyboard, SyncStartStartsTheAccompanimentWithTheFirstChord) {
    WithKeyboard velmor(true);
    velmor.click("optPerformance(0)");
    velmor.script->play(kNoteOn, 62, 90); // the right hand starts nothing
    ASSERT_TRUE(velmor.sent(1));
    EXPECT_FALSE(velmor.window->Timer1().ticking());
    velmor.chord({38, 41, 45}); // D minor
    EXPECT_TRUE(velmor.checked("optDm"));
    ASSERT_TRUE(velmor.window->Timer1().ticking());
    velmor.forget();
    velmor.window->Timer1_Timer();
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{62})) << "D minor on the first step";
    // Once: the next chord after a stop starts nothing.
    velmor.click("cmdMelodyEnd");
    velmor.chord({43, 48, 52});
    EXPECT_FALSE(velmor.window->Timer1().ticking());
}

TEST(MidiKeyboard, AllNotesOffEndsTheKeyboardsNotesAndDrumPadsSoundOnChannelTen) {
    WithKeyboard velmor;
    velmor.script->play(kNoteOn, 72, 100);
    velmor.script->play(0x99, 36, 80); // a kick, below the split
    ASSERT_TRUE(velmor.sent(2));
    EXPECT_EQ(velmor.midi.messages[1], 0x00502499u);
    velmor.script->play(0xB0, 123, 0);
    ASSERT_TRUE(velmor.sent(3));
    EXPECT_EQ(velmor.midi.messages[2], 0x00004880u);
    EXPECT_FALSE(velmor.held("cmddo2"));
    velmor.script->play(0xB9, 120, 0); // All Sound Off on the pads' channel
    ASSERT_TRUE(velmor.sent(4));
    EXPECT_EQ(velmor.midi.messages[3], 0x00002489u);
    EXPECT_TRUE(velmor.checked("optStandard")) << "no chord chosen by the pad";
}

TEST(MidiKeyboard, AKeyboardWhoseActiveSensingStopsHasItsNotesEnded) {
    WithKeyboard velmor;
    velmor.script->realTime(0xFE);
    velmor.script->play(kNoteOn, 72, 100);
    ASSERT_TRUE(velmor.sent(1));
    // Nothing more comes: 300 ms after its last message, the window ends its note.
    ASSERT_TRUE(velmor.sent(2));
    EXPECT_EQ(velmor.midi.messages[1], 0x00004880u);
}

TEST(MidiKeyboard, AnOverflowEndsTheSourcesNotes) {
    WithKeyboard velmor;
    velmor.script->play(kNoteOn, 72, 100);
    velmor.script->overflow();
    ASSERT_TRUE(velmor.sent(2));
    EXPECT_EQ(velmor.midi.messages[1], 0x00004880u);
}

} // namespace
} // namespace velmor::test
