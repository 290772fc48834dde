// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/KeyboardHands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;

// What the hands asked for, in order: "send 90 3C 64", "held 60", "free 60", "start", "stop".
class RecordingSink final : public HandsSink {
public:
    void send(const MidiMessage& bytes) override {
        const std::uint32_t message = toShortMessage(bytes);
        char text[24];
        std::snprintf(text, sizeof text, "send %02X %02X %02X", message & 0xFF,
                      (message >> 8) & 0xFF, (message >> 16) & 0xFF);
        events.push_back(message >> 24 ? text + std::string(" and a high byte") : text);
        sent.push_back(message);
    }
    void keyHeld(int note, bool held) override {
        events.push_back((held ? "held " : "free ") + std::to_string(note));
    }
    void startStop(bool start) override { events.push_back(start ? "start" : "stop"); }

    // The events since the last look.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;
    std::vector<std::uint32_t> sent;
};

using Events = std::vector<std::string>;

constexpr SourceId kFirst = 1;
constexpr SourceId kSecond = 2;

MidiMessage message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    const std::uint8_t kind = status & 0xF0;
    return {status, data1, data2, static_cast<std::uint8_t>(kind == 0xC0 || kind == 0xD0 ? 2 : 3)};
}

class Hands : public ::testing::Test {
protected:
    Events on(SourceId source, int note, int velocity, int channel = 0) {
        return receive(source, message(static_cast<std::uint8_t>(0x90 | channel),
                                       static_cast<std::uint8_t>(note),
                                       static_cast<std::uint8_t>(velocity)));
    }
    Events off(SourceId source, int note, int velocity = 0x40, int channel = 0) {
        return receive(source, message(static_cast<std::uint8_t>(0x80 | channel),
                                       static_cast<std::uint8_t>(note),
                                       static_cast<std::uint8_t>(velocity)));
    }
    Events pedal(SourceId source, int value, int channel = 0) {
        return receive(source, message(static_cast<std::uint8_t>(0xB0 | channel), 64,
                                       static_cast<std::uint8_t>(value)));
    }
    Events receive(SourceId source, const MidiMessage& m) {
        hands.receive(source, m, now, sink);
        return sink.take();
    }
    Events control(SourceId source, int controller, int value, int channel = 0) {
        return receive(source, message(static_cast<std::uint8_t>(0xB0 | channel),
                                       static_cast<std::uint8_t>(controller),
                                       static_cast<std::uint8_t>(value)));
    }
    Events realTime(SourceId source, std::uint8_t status) {
        return receive(source, MidiMessage{status, 0, 0, 1});
    }
    Events gone(SourceId source) {
        hands.sourceGone(source, sink);
        return sink.take();
    }
    // The chord taken once the hand has settled, "none" when none is; the time moves on.
    std::string chord() {
        now += 1s;
        return caption(hands.advance(now, sink));
    }
    static std::string caption(const std::optional<ChordChoice>& choice) {
        if (!choice)
            return "none";
        const char* tones[] = {"", " + Flat", " + Sharp"};
        return std::string(kChordTable[choice->chord].caption) +
               tones[static_cast<int>(choice->tone)];
    }

    InputTime now = InputTime{} + 1h;
    KeyboardHands hands;
    RecordingSink sink;
};

TEST_F(Hands, RightHandSoundsOnChannelOneWithItsOwnVelocityFromAnyChannelButTheDrums) {
    for (int channel = 0; channel < 16; ++channel) {
        if (channel == kDrumChannel)
            continue;
        const std::string name = "channel " + std::to_string(channel + 1);
        EXPECT_EQ(on(kFirst, 60, 0x21, channel), (Events{"send 90 3C 21", "held 60"})) << name;
        EXPECT_EQ(off(kFirst, 60, 0x33, channel), (Events{"send 80 3C 33", "free 60"})) << name;
        EXPECT_EQ(on(kFirst, 127, 0x7F, channel), (Events{"send 90 7F 7F", "held 127"})) << name;
        EXPECT_EQ(on(kFirst, 127, 0, channel), (Events{"send 80 7F 00", "free 127"}))
            << name << ": a note-on of velocity 0 ends the note";
    }
}

TEST_F(Hands, TheSplitPointBelongsToTheRightHand) {
    EXPECT_EQ(hands.split(), 55);
    EXPECT_EQ(on(kFirst, 55, 100), (Events{"send 90 37 64", "held 55"})) << "G3";
    EXPECT_EQ(on(kFirst, 54, 100), Events{}) << "F#3";
    EXPECT_EQ(chord(), "F + Sharp") << "F#3 alone";
    EXPECT_EQ(off(kFirst, 54), Events{}) << "F#3 released";

    KeyboardHands low(36);
    low.receive(kFirst, message(0x90, 36, 100), now, sink);
    low.receive(kFirst, message(0x90, 35, 100), now, sink);
    EXPECT_EQ(sink.take(), (Events{"send 90 24 64", "held 36"})) << "split at C2";
    EXPECT_EQ(caption(low.advance(now + 1s, sink)), "B") << "B1 alone";
}

TEST_F(Hands, ANoteOffOfANoteTheSourceDidNotStartSendsNothing) {
    EXPECT_EQ(off(kFirst, 60), Events{}) << "never started";
    EXPECT_EQ(on(kFirst, 60, 0), Events{}) << "never started, note-on of velocity 0";
    on(kSecond, 62, 90);
    EXPECT_EQ(off(kFirst, 62), Events{}) << "started by another source";
    EXPECT_EQ(off(kSecond, 62), (Events{"send 80 3E 40", "free 62"}));
    EXPECT_EQ(off(kSecond, 62), Events{}) << "already ended";
}

TEST_F(Hands, ARepeatedNoteOnSoundsAgainAndOneNoteOffEndsIt) {
    EXPECT_EQ(on(kFirst, 64, 50), (Events{"send 90 40 32", "held 64"}));
    EXPECT_EQ(on(kFirst, 64, 70), (Events{"send 90 40 46"})) << "again, still held";
    EXPECT_EQ(off(kFirst, 64, 10), (Events{"send 80 40 0A", "free 64"}));
    EXPECT_EQ(off(kFirst, 64, 10), Events{}) << "a second note-off";
}

TEST_F(Hands, TwoSourcesOnOneNoteHoldTheKeyUntilTheLastLetsGo) {
    EXPECT_EQ(on(kFirst, 67, 80), (Events{"send 90 43 50", "held 67"}));
    EXPECT_EQ(on(kSecond, 67, 90, 4), (Events{"send 90 43 5A"}));
    // Both sound on channel 1: the note ends when the last keyboard lets it go.
    EXPECT_EQ(off(kFirst, 67, 0), Events{}) << "the second still holds it";
    EXPECT_EQ(on(kFirst, 67, 100), (Events{"send 90 43 64"})) << "struck again while held";
    EXPECT_EQ(off(kSecond, 67, 1, 4), Events{});
    EXPECT_EQ(off(kFirst, 67, 2), (Events{"send 80 43 02", "free 67"}));
}

TEST_F(Hands, TheSustainPedalFromAnyChannelGoesToChannelOneAsFarDownAsAnyKeyboardHoldsIt) {
    EXPECT_EQ(pedal(kFirst, 127, 9), (Events{"send B0 40 7F"}));
    EXPECT_EQ(pedal(kFirst, 0, 2), (Events{"send B0 40 00"}));
    EXPECT_EQ(pedal(kFirst, 63), (Events{"send B0 40 3F"})) << "half way, as the pedal is";
    EXPECT_EQ(pedal(kFirst, 63), Events{}) << "no change";
    // One keyboard's pedal-up does not let go of the pedal another holds.
    EXPECT_EQ(pedal(kSecond, 127), (Events{"send B0 40 7F"}));
    EXPECT_EQ(pedal(kFirst, 0), Events{});
    EXPECT_EQ(pedal(kFirst, 100), Events{});
    EXPECT_EQ(pedal(kSecond, 0), (Events{"send B0 40 64"})) << "the first's 100 holds it";
    EXPECT_EQ(control(kFirst, 121, 0), (Events{"send B0 40 00"})) << "Reset All Controllers";
    EXPECT_EQ(control(kFirst, 121, 0), Events{}) << "twice";
    // Going away lets go of a pedal held down, unless another keyboard holds it.
    pedal(kFirst, 127);
    pedal(kSecond, 127);
    sink.take();
    EXPECT_EQ(gone(kFirst), Events{});
    EXPECT_EQ(gone(kSecond), (Events{"send B0 40 00"}));
}

TEST_F(Hands, EveryOtherMessageSendsNothing) {
    on(kFirst, 60, 100);
    on(kFirst, 40, 100);
    EXPECT_EQ(chord(), "E") << "the left hand's chord";
    sink.take();
    const std::pair<const char*, MidiMessage> others[] = {
        {"modulation", message(0xB0, 1, 64)},
        {"volume", message(0xB3, 7, 100)},
        {"sostenuto", message(0xB0, 66, 127)},
        {"local control", message(0xB0, 122, 0)},
        {"program change", message(0xC0, 5, 0)},
        {"pitch bend", message(0xE0, 0, 0x40)},
        {"poly pressure on a held note", message(0xA0, 60, 0x40)},
        {"poly pressure on a left-hand note", message(0xA0, 40, 0x40)},
        {"channel pressure", message(0xD0, 0x40, 0)},
        {"a note-on with a status byte for its note", message(0x90, 0x90, 0x40)},
        {"a note-on with a status byte for its velocity", message(0x90, 62, 0xC0)},
        {"a note-off with a status byte for its note", message(0x80, 0xBC, 0x40)},
        {"a pedal with a status byte for its value", message(0xB0, 64, 0x80)},
        {"clock", MidiMessage{0xF8, 0, 0, 1}},
        {"active sensing", MidiMessage{0xFE, 0, 0, 1}},
        {"reset", MidiMessage{0xFF, 0, 0, 1}},
    };
    for (const auto& [name, m] : others)
        EXPECT_EQ(receive(kFirst, m), Events{}) << name;
    EXPECT_EQ(chord(), "none") << "nothing changed the left hand";
    EXPECT_EQ(gone(kFirst), (Events{"send 80 3C 00", "free 60"})) << "only the note was held";
}

TEST_F(Hands, TheKeyboardsStartAndContinueStartTheAccompanimentAndItsStopEndsIt) {
    EXPECT_EQ(realTime(kFirst, 0xFA), Events{"start"});
    EXPECT_EQ(realTime(kFirst, 0xFC), Events{"stop"});
    EXPECT_EQ(realTime(kSecond, 0xFB), Events{"start"}) << "Continue";
}

TEST_F(Hands, ASourceThatGoesAwayOrOverflowsEndsItsNotesAndLetsItsPedalGo) {
    for (const bool overflow : {false, true}) {
        const std::string name = overflow ? "overflow" : "gone";
        auto end = [&](SourceId source) {
            overflow ? hands.overflow(source, sink) : hands.sourceGone(source, sink);
            return sink.take();
        };
        on(kFirst, 60, 100);
        on(kFirst, 72, 100, 3);
        on(kSecond, 72, 100);
        pedal(kFirst, 64);
        on(kFirst, 55, 100);    // G3, the right hand's lowest
        on(kFirst, 36, 100, 9); // a drum pad
        on(kFirst, 43, 100);    // G2 C3 Eb3 in the left hand
        on(kFirst, 48, 100);
        on(kFirst, 51, 100);
        EXPECT_EQ(chord(), "Cm") << name;
        sink.take();
        EXPECT_EQ(end(kFirst), (Events{"send 80 37 00", "free 55", "send 80 3C 00", "free 60",
                                       "send 89 24 00", "send B0 40 00"}))
            << name << ": 72 sounds on, held by the second source";
        EXPECT_EQ(off(kFirst, 72), Events{}) << name << ": the source's notes are forgotten";
        EXPECT_EQ(end(kFirst), Events{}) << name << " twice";
        EXPECT_EQ(end(99), Events{}) << name << ", never seen";
        EXPECT_EQ(chord(), "none") << name << ": the chord stays";
        // Its left-hand keys are forgotten: a key pressed now is pressed alone.
        on(kFirst, 50, 100);
        EXPECT_EQ(chord(), "D") << name;
        off(kFirst, 50);
        EXPECT_EQ(off(kSecond, 72), (Events{"send 80 48 40", "free 72"})) << name;
        hands.sourceGone(kSecond, sink);
        hands.sourceGone(kFirst, sink);
        sink.take();
    }
}

// The panic: All Notes Off, All Sound Off and the modes that imply All Notes Off end what the
// source started; its pedal is Reset All Controllers' (above).
TEST_F(Hands, ChannelModeMessagesEndTheSourcesNotesAndForgetItsLeftHand) {
    for (const int controller : {120, 123, 124, 125, 126, 127}) {
        const std::string name = "CC " + std::to_string(controller);
        on(kFirst, 60, 100);
        on(kFirst, 64, 100);
        on(kSecond, 64, 100);
        on(kFirst, 36, 100, 9);
        on(kFirst, 45, 100); // A2 C3 E3
        on(kFirst, 48, 100);
        on(kFirst, 52, 100);
        EXPECT_EQ(chord(), "Am") << name;
        sink.take();
        EXPECT_EQ(control(kFirst, controller, 0, 9), (Events{"send 89 24 00"}))
            << name << " on channel 10: the pads";
        EXPECT_EQ(control(kFirst, controller, 0, 4), (Events{"send 80 3C 00", "free 60"}))
            << name << ": 64 sounds on, held by the second source";
        EXPECT_EQ(off(kFirst, 64), Events{}) << name << ": ended already";
        EXPECT_EQ(chord(), "none") << name << ": the chord stays";
        on(kFirst, 50, 100);
        EXPECT_EQ(chord(), "D") << name << ": the left hand was let go";
        off(kFirst, 50);
        hands.sourceGone(kSecond, sink);
        sink.take();
    }
}

TEST_F(Hands, ASourceWhoseActiveSensingStopsIsEndedAfter300Ms) {
    const InputTime start = now;
    on(kFirst, 60, 100);
    on(kSecond, 62, 100); // sends no active sensing: never timed out
    EXPECT_EQ(hands.nextDeadline(), std::nullopt);
    realTime(kFirst, 0xFE);
    EXPECT_EQ(hands.nextDeadline(), start + 300ms);
    now = start + 200ms;
    on(kFirst, 64, 100); // any message counts as heard
    EXPECT_EQ(hands.nextDeadline(), start + 500ms);
    EXPECT_EQ(caption(hands.advance(start + 499ms, sink)), "none");
    EXPECT_EQ(sink.take(), Events{});
    hands.advance(start + 500ms, sink);
    EXPECT_EQ(sink.take(), (Events{"send 80 3C 00", "free 60", "send 80 40 00", "free 64"}));
    EXPECT_EQ(hands.nextDeadline(), std::nullopt);
    hands.advance(start + 1h, sink);
    EXPECT_EQ(sink.take(), Events{}) << "the second source plays on";
    // Plugged in again: it plays, and is timed out only once it senses again.
    now = start + 2h;
    EXPECT_EQ(on(kFirst, 60, 100), (Events{"send 90 3C 64", "held 60"}));
    EXPECT_EQ(hands.nextDeadline(), std::nullopt);
}

TEST_F(Hands, DrumPadsOnChannelTenSoundOnChannelTenAndNeverChooseTheChord) {
    // Kick, snare and hi-hat below the split (read on channel 1, D7), and a crash above it.
    EXPECT_EQ(on(kFirst, 36, 100, 9), (Events{"send 99 24 64"}));
    EXPECT_EQ(on(kFirst, 38, 70, 9), (Events{"send 99 26 46"}));
    EXPECT_EQ(on(kFirst, 42, 1, 9), (Events{"send 99 2A 01"}));
    EXPECT_EQ(on(kFirst, 60, 127, 9), (Events{"send 99 3C 7F"})) << "no key shown";
    EXPECT_FALSE(hands.settling());
    EXPECT_EQ(chord(), "none");
    EXPECT_EQ(off(kFirst, 36, 0x10, 9), (Events{"send 89 24 10"}));
    EXPECT_EQ(on(kFirst, 38, 0, 9), (Events{"send 89 26 00"}));
    // A pad and a key on one note are two notes; two sources on one pad, one.
    EXPECT_EQ(on(kFirst, 60, 90), (Events{"send 90 3C 5A", "held 60"}));
    EXPECT_EQ(on(kSecond, 42, 90, 9), (Events{"send 99 2A 5A"}));
    EXPECT_EQ(off(kFirst, 42, 0, 9), Events{});
    EXPECT_EQ(off(kFirst, 60, 0, 9), (Events{"send 89 3C 00"}));
    EXPECT_EQ(off(kSecond, 42, 0, 9), (Events{"send 89 2A 00"}));
    EXPECT_EQ(off(kFirst, 60), (Events{"send 80 3C 40", "free 60"}));
}

// The left hand as played, on virtual time: keys going down and up at their milliseconds, and
// what is taken at a moment, once the hand has settled (advance) or at an accompaniment step.
struct Act {
    enum Kind { Down, Up, Settled, Step } kind;
    int ms;
    int note = 0;                // for Down and Up
    const char* chord = nullptr; // for Settled and Step: the chord taken, "none" for none
};
Act down(int ms, int note) {
    return {Act::Down, ms, note};
}
Act up(int ms, int note) {
    return {Act::Up, ms, note};
}
Act settled(int ms, const char* chord) {
    return {Act::Settled, ms, 0, chord};
}
Act step(int ms, const char* chord) {
    return {Act::Step, ms, 0, chord};
}

struct Playing {
    const char* name;
    std::vector<Act> acts;
};

// C2 36, D2 38, Eb2 39, E2 40, G2 43, A2 45, Bb2 46, C3 48, D3 50, E3 52, F3 53.
const Playing kPlayings[] = {
    {"A C E together: A minor, never A major on the way",
     {down(0, 45), down(12, 48), down(24, 52), settled(58, "none"), settled(59, "Am"),
      settled(500, "none")}},
    {"rolled across a step, 12 ms apart: the chord before, then A minor",
     {down(0, 45), step(6, "none"), down(12, 48), step(18, "none"), down(24, 52),
      settled(59, "Am")}},
    {"the last key 5 ms before a step: heard at the step",
     {down(0, 36), down(3, 40), down(6, 43), step(11, "C"), settled(100, "none")}},
    {"the step 1 ms after the last key", {down(0, 45), down(1, 48), down(2, 52), step(3, "Am")}},
    {"one key alone at a step waits for the hand",
     {down(0, 50), step(10, "none"), settled(35, "D")}},
    {"one key alone and a tap of one key",
     {down(0, 50), settled(35, "D"), up(100, 50), down(200, 45), up(210, 45), settled(245, "A")}},
    {"one key, then the chord: A, then A minor",
     {down(0, 45), settled(35, "A"), down(100, 48), down(112, 52), settled(147, "Am")}},
    {"an octave is one key", {down(0, 36), down(5, 48), settled(40, "C")}},
    {"two keys change nothing", {down(0, 45), down(5, 48), settled(100, "none")}},
    {"releases one by one keep the chord",
     {down(0, 36), down(2, 40), down(4, 43), down(6, 46), settled(50, "C7"), up(100, 46),
      step(120, "none"), up(130, 43), settled(200, "none"), up(210, 40), settled(300, "none"),
      up(310, 36), settled(400, "none")}},
    {"a key left over after a chord is no chord of its own",
     {down(0, 36), down(2, 40), down(4, 43), settled(50, "C"), up(100, 40), up(110, 43),
      settled(200, "none")}},
    {"legato C to F",
     {down(0, 43), down(2, 48), down(4, 52), settled(50, "C"), down(300, 45), down(310, 53),
      up(330, 43), up(340, 52), settled(374, "none"), settled(375, "F")}},
    {"legato Am to Dm, A2 held through",
     {down(0, 45), down(2, 48), down(4, 52), settled(50, "Am"), down(300, 50), down(305, 53),
      up(320, 48), up(325, 52), settled(400, "Dm")}},
    {"a chord let go before it settles counts",
     {down(0, 36), down(2, 40), down(4, 43), up(20, 36), up(21, 40), up(22, 43), settled(57, "C")}},
    {"a release while settling moves the wait",
     {down(0, 36), down(5, 40), down(10, 43), up(30, 36), settled(64, "none"), settled(65, "C")}},
    {"the same chord struck again is taken again",
     {down(0, 36), down(2, 40), down(4, 43), settled(50, "C"), up(100, 36), up(100, 40),
      up(100, 43), down(200, 36), down(202, 40), down(204, 43), settled(250, "C")}},
    {"a key that names nothing cancels the chord on the way: A C E, then B",
     {down(0, 45), down(2, 48), down(4, 52), down(6, 47), settled(100, "none")}},
    {"Cm9 is C minor",
     {down(0, 36), down(1, 38), down(2, 39), down(3, 43), down(4, 46), settled(50, "Cm")}},
};

TEST_F(Hands, TheLeftHandAsPlayedOnTheEventsOwnTimes) {
    for (const Playing& playing : kPlayings) {
        KeyboardHands left;
        const InputTime start = InputTime{} + 1h;
        for (const Act& act : playing.acts) {
            const InputTime at = start + std::chrono::milliseconds(act.ms);
            const std::string name =
                std::string(playing.name) + ", at " + std::to_string(act.ms) + " ms";
            switch (act.kind) {
            case Act::Down:
            case Act::Up:
                left.receive(kFirst,
                             message(act.kind == Act::Down ? 0x90 : 0x80,
                                     static_cast<std::uint8_t>(act.note), 100),
                             at, sink);
                break;
            case Act::Settled:
                EXPECT_EQ(caption(left.advance(at, sink)), act.chord) << name;
                break;
            case Act::Step:
                EXPECT_EQ(caption(left.atStep(at, sink)), act.chord) << name << " (a step)";
                break;
            }
        }
        EXPECT_EQ(sink.take(), Events{}) << playing.name << ": the left hand sounds nothing";
    }
}

TEST_F(Hands, TheNextDeadlineIsTheSettleAfterTheHandsLastChange) {
    const InputTime start = now;
    EXPECT_EQ(hands.nextDeadline(), std::nullopt);
    on(kFirst, 45, 100);
    EXPECT_EQ(hands.nextDeadline(), start + kChordSettle);
    now = start + 10ms;
    on(kFirst, 48, 100);
    EXPECT_EQ(hands.nextDeadline(), std::nullopt) << "A C: nothing to take";
    now = start + 20ms;
    on(kFirst, 52, 100);
    EXPECT_TRUE(hands.settling());
    EXPECT_EQ(hands.nextDeadline(), start + 20ms + kChordSettle);
    // A window that reads the keys late still reads them on their own times.
    EXPECT_EQ(caption(hands.advance(start + 2s, sink)), "Am");
    EXPECT_FALSE(hands.settling());
    EXPECT_EQ(hands.nextDeadline(), std::nullopt);
}

TEST_F(Hands, TheLeftHandIsEveryKeyHeldOnEverySource) {
    on(kFirst, 48, 100);     // C3
    on(kSecond, 51, 100, 1); // Eb3
    on(kFirst, 43, 100);
    EXPECT_EQ(chord(), "Cm") << "G2 C3 Eb3";
    on(kSecond, 51, 0);   // Eb released as a note-on of velocity 0
    on(kSecond, 52, 100); // E3
    EXPECT_EQ(chord(), "C") << "G2 C3 E3";
    on(kFirst, 52, 100); // E3 on both
    off(kSecond, 52);
    EXPECT_EQ(chord(), "none") << "E3 still held by the first";
    EXPECT_EQ(gone(kSecond), Events{});
    on(kFirst, 46, 100);
    EXPECT_EQ(chord(), "C7") << "G2 Bb2 C3 E3";
}

// Random messages from three sources, at times garbled, then every source goes: each message
// sent is a well-formed note-on, note-off or pedal on channel 1, the keys held follow the
// notes, and nothing is left sounding or held.
TEST_F(Hands, RandomMessagesOnlyEverSendWellFormedNotesAndPedal) {
    std::mt19937 random(55);
    std::uniform_int_distribution<int> statusKind(0x8, 0xE);
    std::uniform_int_distribution<int> nibble(0, 15);
    std::uniform_int_distribution<int> data(0, 127);
    std::uniform_int_distribution<int> garble(0, 49);
    std::uniform_int_distribution<int> sourceOf(1, 3);
    std::uniform_int_distribution<int> pick(0, 3);
    int heldCount[128] = {};
    int lastNote[128] = {}; // 0: never sent, else the kind of the last message for the note
    int lastPad[128] = {};
    int lastPedal = -1;

    auto check = [&](const char* when) {
        for (const std::string& event : sink.events) {
            if (event == "start" || event == "stop")
                continue;
            if (event.rfind("held ", 0) == 0) {
                const int note = std::stoi(event.substr(5));
                ASSERT_EQ(heldCount[note]++, 0) << when << ": " << event << " twice";
            } else if (event.rfind("free ", 0) == 0) {
                const int note = std::stoi(event.substr(5));
                ASSERT_EQ(heldCount[note]--, 1) << when << ": " << event << " not held";
            }
        }
        sink.events.clear();
        for (std::uint32_t m : sink.sent) {
            const unsigned status = m & 0xFF, data1 = (m >> 8) & 0xFF, data2 = (m >> 16) & 0xFF;
            ASSERT_EQ(m >> 24, 0u) << when << ": " << std::hex << m;
            ASSERT_TRUE(status == 0x80 || status == 0x90 || status == 0xB0 || status == 0x89 ||
                        status == 0x99)
                << when << ": " << std::hex << m;
            ASSERT_LT(data1, 0x80u) << when << ": " << std::hex << m;
            ASSERT_LT(data2, 0x80u) << when << ": " << std::hex << m;
            if (status == 0xB0) {
                ASSERT_EQ(data1, 64u) << when << ": " << std::hex << m;
                lastPedal = static_cast<int>(data2);
            } else if ((status & 0x0F) == 9) {
                ASSERT_TRUE(status == 0x89 || data2 > 0) << when << ": " << std::hex << m;
                lastPad[data1] = static_cast<int>(status);
            } else {
                ASSERT_GE(data1, 55u) << when << ": left-hand note sent, " << std::hex << m;
                ASSERT_TRUE(status == 0x80 || data2 > 0) << when << ": " << std::hex << m;
                lastNote[data1] = static_cast<int>(status);
            }
        }
        sink.sent.clear();
    };

    for (int i = 0; i < 10000; ++i) {
        MidiMessage m = message(static_cast<std::uint8_t>(statusKind(random) << 4 | nibble(random)),
                                static_cast<std::uint8_t>(data(random)),
                                static_cast<std::uint8_t>(data(random)));
        // Mostly notes and the pedal, in a narrow range so that notes meet again.
        if (pick(random) != 0) {
            m.status = static_cast<std::uint8_t>((pick(random) < 2 ? 0x90 : 0x80) | nibble(random));
            m.data1 = static_cast<std::uint8_t>(40 + data(random) % 30);
        } else if (pick(random) == 0) {
            m.status = static_cast<std::uint8_t>(0xB0 | nibble(random));
            m.data1 = static_cast<std::uint8_t>(pick(random) == 0 ? 120 + data(random) % 8 : 64);
        }
        if (garble(random) == 0)
            m.data1 |= 0x80;
        if (garble(random) == 0)
            m.data2 |= 0x80;
        now += std::chrono::milliseconds(data(random) % 20);
        hands.receive(static_cast<SourceId>(sourceOf(random)), m, now, sink);
        hands.atStep(now, sink);
        check(("message " + std::to_string(i)).c_str());
        if (HasFatalFailure())
            return;
        if (garble(random) == 0) {
            hands.sourceGone(static_cast<SourceId>(sourceOf(random)), sink);
            check(("source gone after message " + std::to_string(i)).c_str());
            if (HasFatalFailure())
                return;
        }
    }
    for (SourceId source : {1u, 2u, 3u})
        hands.sourceGone(source, sink);
    check("all sources gone");
    for (int note = 0; note < 128; ++note) {
        EXPECT_EQ(heldCount[note], 0) << "note " << note << " still held";
        EXPECT_NE(lastNote[note], 0x90) << "note " << note << " still sounding";
        EXPECT_NE(lastPad[note], 0x99) << "pad " << note << " still sounding";
    }
    EXPECT_LT(lastPedal, 64) << "the pedal is still down";
}

} // namespace
} // namespace velmor
