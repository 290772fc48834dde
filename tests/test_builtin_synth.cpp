// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The output list with the built-in synthesizer, and its loading, against a JACK dummy server
// (an audio output that answers) and a stand-in module that records what reaches it.
#include "sound/SystemMidiOut.h"
#include "sound/builtin/BuiltinSynth.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMiddleCOn = 0x007F3C90;
constexpr std::uint32_t kLaOn = 0x007F4590;

// What the stand-in module has received, read through its own entry point.
struct FakeState {
    std::vector<std::uint8_t> bytes;
    int opens = 0;
    int closes = 0;
};

FakeState fakeState() {
    FakeState state;
    void* handle = ::dlopen(VELMOR_FAKE_SYNTH_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return state; // not loaded (yet)
    using Read = std::size_t (*)(std::uint8_t*, std::size_t, int*, int*);
    const auto read = reinterpret_cast<Read>(::dlsym(handle, "velmor_fake_synth_state"));
    state.bytes.resize(std::size_t{1} << 20);
    state.bytes.resize(read(state.bytes.data(), state.bytes.size(), &state.opens, &state.closes));
    ::dlclose(handle);
    return state;
}

// A JACK server with no MIDI port: nothing is listed, and an audio output answers.
class BuiltinSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.log();
        env_.set("JACK_DEFAULT_SERVER", server_.name());
    }

    std::unique_ptr<SystemMidiOut> midiOut(std::string module = VELMOR_FAKE_SYNTH_MODULE,
                                           std::optional<std::string> soundfont = {}) {
        SystemMidiSettings settings;
        settings.systems = {MidiSystem::Jack, MidiSystem::Builtin};
        settings.synthModule = std::move(module);
        settings.soundfont = std::move(soundfont);
        settings.warn = [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            warnings_.push_back(line);
        };
        return makeMidiOut(std::move(settings));
    }

    // Lists one entry (the built-in synthesizer, or the port it is not added after) and opens it.
    static void openTheOnlyEntry(SystemMidiOut& midi, MidiHandle& handle) {
        ASSERT_EQ(midi.midiOutGetNumDevs(), 1);
        ASSERT_EQ(midi.midiOutOpen(&handle, 0, 0, 0, 0), 0u);
        ASSERT_NE(handle, 0u);
    }

    std::vector<std::string> warnings() {
        const std::lock_guard lock(mutex_);
        return warnings_;
    }

    // Waits until the stand-in module has `size` bytes.
    FakeState fakeWith(std::size_t size) {
        test::waitUntil([&] { return fakeState().bytes.size() >= size; }, 10s);
        return fakeState();
    }

    test::JackServer server_;
    test::ScopedEnv env_;
    std::mutex mutex_;
    std::vector<std::string> warnings_;
};

TEST_F(BuiltinSynthTest, IsTheLastEntryAndKeepsWhatIsSentBeforeItIsReady) {
    const test::ScopedEnv slow("VELMOR_FAKE_SYNTH_OPEN_MS", "300");
    const FakeState before = fakeState();
    auto midi = midiOut();
    MidiHandle handle = 0;
    ASSERT_NO_FATAL_FAILURE(openTheOnlyEntry(*midi, handle));
    // Nothing loads before the window has shown, or a note asks for it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fakeState().opens, before.opens);

    midi->midiOutShortMsg(handle, kMiddleCOn);
    midi->midiOutShortMsg(handle, kLaOn);
    EXPECT_EQ(fakeState().bytes.size(), before.bytes.size()) << "the synthesizer is loading";
    const FakeState ready = fakeWith(before.bytes.size() + 6);
    std::vector<std::uint8_t> expected = before.bytes;
    expected.insert(expected.end(), {0x90, 0x3C, 0x7F, 0x90, 0x45, 0x7F});
    EXPECT_EQ(ready.bytes, expected);
    EXPECT_EQ(ready.opens, before.opens + 1);

    // The exit's reset reaches it in full, after the notes, and the close closes it.
    midi->midiOutReset(handle);
    midi->midiOutClose(handle);
    const FakeState closed = fakeState();
    for (const auto& message : test::resetMessages())
        expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(closed.bytes, expected);
    EXPECT_EQ(closed.closes, before.closes + 1);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// The i-th of many distinct note-ons (all channels, all notes, then the next velocity).
std::uint32_t nthKey(int i) {
    const auto status = static_cast<std::uint32_t>(0x90 | (i % 16));
    const auto note = static_cast<std::uint32_t>((i / 16) % 128);
    const auto velocity = static_cast<std::uint32_t>(1 + (i / 2048) % 127);
    return status | note << 8 | velocity << 16;
}

// Keys pressed while the synthesizer loads, and the exit's reset at once after: when it is
// ready the last second of them (up to the newest) plays, in order, at most half its queue
// (2048 messages, the newest), so that what follows finds room; the older are dropped, and
// the count is told on the terminal at the close.
TEST_F(BuiltinSynthTest, WhatIsSentWhileItLoadsPlaysTheLastSecondInOrderAndTheRestIsCounted) {
    struct Case {
        const char* name;
        const char* openMs;
        int early;          // keys sent as the loading begins
        int late;           // keys sent after the pause, with the reset
        int pauseMs;        // between the two
        std::size_t played; // messages that reach the synthesizer: the newest
    };
    const Case cases[] = {
        // The early keys are over a second older than the reset.
        {"over a second old", "3000", 2048, 1000, 1200, 1000 + 48},
        {"a burst of 4096 in the last second", "300", 4096, 0, 0, 2048},
    };
    for (const Case& c : cases) {
        const test::ScopedEnv slow("VELMOR_FAKE_SYNTH_OPEN_MS", c.openMs);
        const FakeState before = fakeState();
        auto midi = midiOut();
        MidiHandle handle = 0;
        ASSERT_NO_FATAL_FAILURE(openTheOnlyEntry(*midi, handle));
        std::vector<std::uint8_t> sent;
        const auto press = [&](int i) {
            const std::uint32_t key = nthKey(i);
            midi->midiOutShortMsg(handle, key);
            sent.insert(sent.end(),
                        {std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16)});
        };
        for (int i = 0; i < c.early; ++i)
            press(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        for (int i = c.early; i < c.early + c.late; ++i)
            press(i);
        midi->midiOutReset(handle);
        for (const auto& message : test::resetMessages())
            sent.insert(sent.end(), message.begin(), message.end());
        EXPECT_EQ(fakeState().bytes.size(), before.bytes.size()) << c.name << ": still loading";

        std::vector<std::uint8_t> expected = before.bytes;
        expected.insert(expected.end(), sent.end() - static_cast<std::ptrdiff_t>(3 * c.played),
                        sent.end());
        fakeWith(expected.size());
        testing::internal::CaptureStderr();
        midi->midiOutClose(handle);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fakeState().bytes, expected) << c.name;
        EXPECT_EQ(told, "VELMOR dropped " + std::to_string(sent.size() / 3 - c.played) +
                            " notes on the way to its synthesizer\n")
            << c.name;
    }
}

TEST_F(BuiltinSynthTest, StartsLoadingWhenTheWindowHasShown) {
    const int opens = fakeState().opens;
    auto midi = midiOut();
    MidiHandle handle = 0;
    ASSERT_NO_FATAL_FAILURE(openTheOnlyEntry(*midi, handle));
    midi->startSynth();
    EXPECT_TRUE(test::waitUntil([&] { return fakeState().opens == opens + 1; }, 10s));
    midi->midiOutClose(handle);
}

TEST_F(BuiltinSynthTest, IsNotAddedAfterASynthesizerOrAPort) {
    test::MidiDump dump(server_);
    ASSERT_TRUE(dump.ok());
    const int opens = fakeState().opens;
    auto midi = midiOut();
    MidiHandle handle = 0;
    ASSERT_NO_FATAL_FAILURE(openTheOnlyEntry(*midi, handle));
    midi->startSynth();
    midi->midiOutShortMsg(handle, kMiddleCOn);
    ASSERT_TRUE(dump.waitForEvents(1, 10s));
    midi->midiOutClose(handle);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fakeState().opens, opens);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(BuiltinSynthTest, ASoundfontThatCannotPlayIsNamedAndTheDefaultPlays) {
    test::TempDir dir;
    const std::string notASoundfont = dir.path() + "/piano.sf2";
    std::ofstream(notASoundfont) << "RIFF....WAVEfmt ";
    for (const std::string& asked : {notASoundfont, dir.path() + "/missing.sf2"}) {
        warnings_.clear();
        auto midi = midiOut(VELMOR_FAKE_SYNTH_MODULE, asked);
        EXPECT_EQ(midi->midiOutGetNumDevs(), 1) << asked;
        const auto lines = warnings();
        ASSERT_EQ(lines.size(), 1u) << asked;
        EXPECT_EQ(lines[0].rfind("VELMOR will have no sound from " + asked + ": ", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("; the default soundfont /usr/share/sounds/sf2/"),
                  std::string::npos)
            << lines[0];
    }
}

// The window's box follows; the line before it says why each way failed.
TEST_F(BuiltinSynthTest, WithoutItsModuleNothingIsListedAndALineSaysWhy) {
    auto midi = midiOut("/nonexistent/velmor-synth.so");
    EXPECT_EQ(midi->midiOutGetNumDevs(), 0);
    EXPECT_EQ(warnings(),
              std::vector<std::string>{
                  "VELMOR will have no sound: no MIDI output is listed (the JACK server lists no "
                  "MIDI input), and the built-in synthesizer cannot play: its synthesizer module "
                  "velmor-synth.so is missing; reinstall VELMOR, or start a synthesizer "
                  "(FluidSynth, Qsynth), then VELMOR again"});
    // Told once, at the first count.
    EXPECT_EQ(midi->midiOutGetNumDevs(), 0);
    EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(BuiltinSynthTest, AFailedStartIsToldAndItsNotesAreLost) {
    struct Case {
        const char* variable;
        const char* value;
        const char* told;
    };
    const Case cases[] = {
        {"VELMOR_FAKE_SYNTH_FAILS", "no audio output could be opened",
         "VELMOR will have no sound: no audio output could be opened ("},
        {"VELMOR_FAKE_SYNTH_OLD_ABI", "1", "is of another version"},
    };
    for (const Case& c : cases) {
        const test::ScopedEnv env(c.variable, c.value);
        warnings_.clear();
        const std::size_t before = fakeState().bytes.size();
        auto midi = midiOut();
        MidiHandle handle = 0;
        ASSERT_NO_FATAL_FAILURE(openTheOnlyEntry(*midi, handle));
        midi->midiOutShortMsg(handle, kMiddleCOn);
        ASSERT_TRUE(test::waitUntil([&] { return !warnings().empty(); }, 10s)) << c.variable;
        midi->midiOutShortMsg(handle, kLaOn);
        midi->midiOutReset(handle);
        midi->midiOutClose(handle);
        const auto lines = warnings();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.told), std::string::npos) << lines[0];
        EXPECT_EQ(fakeState().bytes.size(), before) << c.variable;
    }
}

TEST_F(BuiltinSynthTest, AClosedOutputClosesTheSynthesizerThatWasStillLoading) {
    const test::ScopedEnv slow("VELMOR_FAKE_SYNTH_OPEN_MS", "300");
    const FakeState before = fakeState();
    {
        auto midi = midiOut();
        MidiHandle handle = 0;
        ASSERT_NO_FATAL_FAILURE(openTheOnlyEntry(*midi, handle));
        midi->midiOutShortMsg(handle, kMiddleCOn);
        midi->midiOutReset(handle);
        midi->midiOutClose(handle);
    }
    ASSERT_TRUE(test::waitUntil([&] { return fakeState().opens == before.opens + 1; }, 10s));
    EXPECT_TRUE(test::waitUntil([&] { return fakeState().closes == before.closes + 1; }, 10s));
    EXPECT_EQ(fakeState().bytes.size(), before.bytes.size());
}

} // namespace
} // namespace velmor
