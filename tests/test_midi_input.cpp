// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real JACK MIDI input, read as the window reads it (its descriptor, then read()), with a
// keyboard of the test's own (velmor_jack_keyboard) on a JACK dummy server.
#include "sound/MidiInput.h"
#include "sound/midi/JackMidiInput.h"
#include "tests/support/JackKeyboard.h"
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/ReadInput.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::readUntil;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

// A keyboard's note-on is dated on the steady clock, between the moment it was played and the
// moment it was read (a dummy server's own time of its cycles stands a quarter of a second
// off that clock); Start and Active Sensing come as messages of one byte, after it.
TEST(JackMidiInput, DatesEventsOnTheSteadyClockAndPassesStartAndActiveSensingOn) {
    test::JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.ok()) << server.log();
    const test::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    test::JackKeyboard keyboard(server, "keys-" + std::to_string(::getpid()));
    ASSERT_TRUE(keyboard.ok()) << keyboard.log();
    const auto input = openJackMidiInput({});
    ASSERT_TRUE(input);
    ASSERT_TRUE(keyboard.connectedTo(std::string(kJackInputClient) + ":in", 20s));

    const auto before = Clock::now();
    ASSERT_TRUE(keyboard.play({{0x92, 69, 64}})) << keyboard.log();
    const std::vector<InputEvent> note = readUntil(*input, 1, 10s);
    const auto after = Clock::now();
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0].kind, InputEvent::Kind::Message);
    EXPECT_EQ(note[0].message.status, 0x92);
    EXPECT_EQ(note[0].message.data1, 69);
    EXPECT_EQ(note[0].message.data2, 64);
    EXPECT_EQ(note[0].message.size, 3);
    EXPECT_FALSE(note[0].fromOutputDevice);
    EXPECT_GE(note[0].time, before);
    EXPECT_LE(note[0].time, after);
    ASSERT_TRUE(keyboard.play({{0xFA}, {0xFE}})) << keyboard.log();
    const std::vector<InputEvent> realTime = readUntil(*input, 2, 10s);
    ASSERT_EQ(realTime.size(), 2u);
    EXPECT_EQ(realTime[0].message.status, 0xFA);
    EXPECT_EQ(realTime[0].message.size, 1);
    EXPECT_EQ(realTime[1].message.status, 0xFE);
    EXPECT_EQ(realTime[1].message.size, 1);
    EXPECT_LE(note[0].time, realTime[0].time);
}

} // namespace
} // namespace velmor
