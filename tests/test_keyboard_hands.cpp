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

// What the hands asked for, in order: "send 90 3C 64", "held 60", "free 60", "struck".
class RecordingSink final : public HandsSink {
public:
    void send(std::uint32_t message) override {
        char text[24];
        std::snprintf(text, sizeof text, "send %02X %02X %02X", message & 0xFF,
                      (message >> 8) & 0xFF, (message >> 16) & 0xFF);
        events.push_back(message >> 24 ? text + std::string(" and a high byte") : text);
        sent.push_back(message);
    }
    void keyHeld(int note, bool held) override {
        events.push_back((held ? "held " : "free ") + std::to_string(note));
    }
    void leftHandStruck() override { events.push_back("struck"); }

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
        hands.receive(source, m, sink);
        return sink.take();
    }
    Events gone(SourceId source) {
        hands.sourceGone(source, sink);
        return sink.take();
    }
    std::string chord() const {
        const std::optional<ChordChoice> choice = hands.settledChord();
        if (!choice)
            return "none";
        const char* tones[] = {"", " + Flat", " + Sharp"};
        return std::string(kChordTable[choice->chord].caption) +
               tones[static_cast<int>(choice->tone)];
    }

    KeyboardHands hands;
    RecordingSink sink;
};

TEST_F(Hands, RightHandSoundsOnChannelOneWithItsOwnVelocityFromAnyChannel) {
    for (int channel = 0; channel < 16; ++channel) {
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
    EXPECT_EQ(on(kFirst, 54, 100), (Events{"struck"})) << "F#3";
    EXPECT_EQ(off(kFirst, 54), Events{}) << "F#3 released";

    KeyboardHands low(36);
    low.receive(kFirst, message(0x90, 36, 100), sink);
    low.receive(kFirst, message(0x90, 35, 100), sink);
    EXPECT_EQ(sink.take(), (Events{"send 90 24 64", "held 36", "struck"})) << "split at C2";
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

TEST_F(Hands, TheSustainPedalFromAnyChannelGoesToChannelOne) {
    EXPECT_EQ(pedal(kFirst, 127, 9), (Events{"send B0 40 7F"}));
    EXPECT_EQ(pedal(kFirst, 0, 2), (Events{"send B0 40 00"}));
    EXPECT_EQ(pedal(kFirst, 63), (Events{"send B0 40 3F"})) << "sent, though the pedal is up";
    // Down from 64: the last value decides whether going away lets the pedal go.
    const std::pair<int, Events> last[] = {
        {0, {}}, {63, {}}, {64, {"send B0 40 00"}}, {127, {"send B0 40 00"}}};
    for (const auto& [value, whenGone] : last) {
        pedal(kFirst, 127);
        pedal(kFirst, value);
        EXPECT_EQ(gone(kFirst), whenGone) << "pedal last at " << value;
    }
}

TEST_F(Hands, EveryOtherMessageSendsNothing) {
    on(kFirst, 60, 100);
    on(kFirst, 40, 100);
    sink.take();
    const std::pair<const char*, MidiMessage> others[] = {
        {"modulation", message(0xB0, 1, 64)},
        {"volume", message(0xB3, 7, 100)},
        {"sostenuto", message(0xB0, 66, 127)},
        {"all notes off", message(0xB0, 123, 0)},
        {"program change", message(0xC0, 5, 0)},
        {"pitch bend", message(0xE0, 0, 0x40)},
        {"poly pressure on a held note", message(0xA0, 60, 0x40)},
        {"poly pressure on a left-hand note", message(0xA0, 40, 0x40)},
        {"channel pressure", message(0xD0, 0x40, 0)},
        {"a note-on with a status byte for its note", message(0x90, 0x90, 0x40)},
        {"a note-on with a status byte for its velocity", message(0x90, 62, 0xC0)},
        {"a note-off with a status byte for its note", message(0x80, 0xBC, 0x40)},
        {"a pedal with a status byte for its value", message(0xB0, 64, 0x80)},
    };
    for (const auto& [name, m] : others)
        EXPECT_EQ(receive(kFirst, m), Events{}) << name;
    EXPECT_EQ(chord(), "E") << "the left hand's chord";
    EXPECT_EQ(gone(kFirst), (Events{"send 80 3C 00", "free 60"})) << "only the note was held";
}

TEST_F(Hands, ASourceThatGoesAwayEndsItsNotesAndLetsItsPedalGo) {
    on(kFirst, 60, 100);
    on(kFirst, 72, 100, 3);
    on(kSecond, 72, 100);
    pedal(kFirst, 64);
    on(kFirst, 55, 100); // G3, the right hand's lowest
    on(kFirst, 43, 100); // G2 C3 Eb3 in the left hand
    on(kFirst, 48, 100);
    on(kFirst, 51, 100);
    sink.take();
    EXPECT_EQ(gone(kFirst),
              (Events{"send 80 37 00", "free 55", "send 80 3C 00", "free 60", "send B0 40 00"}))
        << "72 sounds on, held by the second source";
    EXPECT_EQ(off(kFirst, 72), Events{}) << "the source's notes are forgotten";
    EXPECT_EQ(gone(kFirst), Events{}) << "gone twice";
    EXPECT_EQ(gone(99), Events{}) << "never seen";
    EXPECT_EQ(chord(), "Cm") << "the chord stays";

    EXPECT_EQ(off(kSecond, 72), (Events{"send 80 48 40", "free 72"}));
    pedal(kSecond, 63);
    EXPECT_EQ(gone(kSecond), Events{}) << "a pedal that is up is not let go again";

    // A pedal another keyboard holds down stays down.
    pedal(kFirst, 127);
    pedal(kSecond, 127);
    sink.take();
    EXPECT_EQ(gone(kFirst), Events{});
    EXPECT_EQ(gone(kSecond), (Events{"send B0 40 00"}));
}

TEST_F(Hands, TheLeftHandChoosesTheChordAsStruckAndReleasingKeepsIt) {
    // A2 C3 E3, never sounded.
    EXPECT_EQ(on(kFirst, 45, 100), Events{"struck"});
    EXPECT_EQ(chord(), "A");
    EXPECT_EQ(on(kFirst, 48, 100), Events{"struck"});
    EXPECT_EQ(chord(), "none") << "A C";
    EXPECT_EQ(on(kFirst, 52, 100), Events{"struck"});
    EXPECT_EQ(chord(), "Am");
    for (int note : {48, 45, 52}) {
        EXPECT_EQ(off(kFirst, note), Events{}) << "released " << note;
        EXPECT_EQ(chord(), "Am") << "after releasing " << note;
    }
    // A key struck alone after the release is a chord of its own.
    EXPECT_EQ(on(kFirst, 50, 100, 7), Events{"struck"});
    EXPECT_EQ(chord(), "D");
}

TEST_F(Hands, TheLeftHandIsEveryKeyHeldOnEverySource) {
    on(kFirst, 48, 100);     // C3
    on(kSecond, 51, 100, 1); // Eb3
    EXPECT_EQ(on(kFirst, 43, 100), Events{"struck"});
    EXPECT_EQ(chord(), "Cm") << "G2 C3 Eb3";
    on(kSecond, 51, 0);   // Eb released as a note-on of velocity 0
    on(kSecond, 52, 100); // E3
    EXPECT_EQ(chord(), "C") << "G2 C3 E3";
    EXPECT_EQ(gone(kSecond), Events{});
    EXPECT_EQ(chord(), "C") << "the chord stays when a source goes";
    EXPECT_EQ(on(kFirst, 46, 100), Events{"struck"});
    EXPECT_EQ(chord(), "none") << "G2 Bb2 C3 without the gone source's E3";
    on(kFirst, 52, 100);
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
    int lastPedal = -1;

    auto check = [&](const char* when) {
        for (const std::string& event : sink.events) {
            if (event == "struck")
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
            ASSERT_TRUE(status == 0x80 || status == 0x90 || status == 0xB0)
                << when << ": " << std::hex << m;
            ASSERT_LT(data1, 0x80u) << when << ": " << std::hex << m;
            ASSERT_LT(data2, 0x80u) << when << ": " << std::hex << m;
            if (status == 0xB0) {
                ASSERT_EQ(data1, 64u) << when << ": " << std::hex << m;
                lastPedal = static_cast<int>(data2);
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
            m.data1 = 64;
        }
        if (garble(random) == 0)
            m.data1 |= 0x80;
        if (garble(random) == 0)
            m.data2 |= 0x80;
        hands.receive(static_cast<SourceId>(sourceOf(random)), m, sink);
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
    }
    EXPECT_LT(lastPedal, 64) << "the pedal is still down";
}

} // namespace
} // namespace velmor
