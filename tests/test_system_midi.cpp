// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real MIDI output against a JACK dummy server whose MIDI inputs are jack_midi_dump
// clients: what arrives, when it arrives, and what happens when the server or the peer dies.
#include "sound/MidiBackend.h"
#include "sound/MidiOut.h"
#include "sound/QuietLibraries.h"
#include "sound/SystemMidiOut.h"
#include "sound/midi/JackMidiBackend.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;

// ALSA absent for this process, as on a machine without /dev/snd/seq, also where there is
// one (a desktop): set before the first ALSA call, ALSA_CONFIG_PATH makes the library read
// only this configuration, which defines no sequencer and no device, so that the sequencer's
// "default" does not open. The JACK fallback is tested the same on either machine.
class AlsaAbsent {
public:
    AlsaAbsent() {
        const std::string path = dir_.path() + "/alsa.conf";
        std::ofstream(path) << "# Nothing is defined: no sequencer, no PCM.\n";
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    AlsaAbsent(const AlsaAbsent&) = delete;
    AlsaAbsent& operator=(const AlsaAbsent&) = delete;

    // Empty when the sequencer does not open, as intended; else what opened.
    static std::string failure() {
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
            return {};
        snd_seq_close(seq);
        return std::string("the ALSA sequencer opens with ALSA_CONFIG_PATH=") +
               (std::getenv("ALSA_CONFIG_PATH") ? std::getenv("ALSA_CONFIG_PATH") : "");
    }

private:
    test::TempDir dir_;
};
const AlsaAbsent alsaAbsent;

// As the program's main() does, before any thread starts.
const bool quiet = (quietSoundLibraries(), true);
using Clock = std::chrono::steady_clock;
using Bytes = test::MidiBytes;
using test::bytesOf;
using test::resetMessages;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr std::uint32_t kMiddleCOn = 0x007F3C90;
// A note no test sends otherwise: note 1 on channel 16.
constexpr std::uint32_t kMark = 0x007F019F;
const Bytes kMarkBytes{0x9F, 0x01, 0x7F};

std::string uniqueAbsentServer() {
    return "velmor-absent-" + std::to_string(::getpid()) + "-" +
           std::to_string(Clock::now().time_since_epoch().count());
}

// Runs `body` with the process's stderr (fd 2) sent to a file; returns what was written.
template <class Body> std::string captureStderr(Body body) {
    test::TempDir dir;
    const std::string path = dir.path() + "/stderr";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return test::readFile(path);
}

// Runs `body` on a thread of its own and waits for it to return, for at most `deadline`: a
// call that waits for a server that has gone would not return at all. How long it takes is
// measured in bench/; a test run under the sanitizer on a loaded machine may take seconds. A
// call that does not return fails the test and ends the test program, which cannot go on
// with that thread holding the output.
template <class Body> void expectReturns(Body body, std::chrono::seconds deadline = 30s) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(deadline) == std::future_status::ready)
        return done.get();
    ADD_FAILURE() << "did not return within " << deadline.count() << " s";
    std::fflush(stdout);
    std::_Exit(1);
}

// Ports of the server that belong to clients called `client`.
std::vector<std::string> portsOf(const test::JackServer& server, const std::string& client) {
    std::vector<std::string> found;
    for (const std::string& port : server.ports().value_or(std::vector<std::string>{}))
        if (port.starts_with(client + ":"))
            found.push_back(port);
    return found;
}

// One server on the dummy driver with jack_midi_dump as its only MIDI input, and the JACK
// output under test (ALSA left out, so that a machine with a sequencer tests the same).
class JackMidiOutTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void TearDown() override { stop(); }

    void start() {
        server_ = std::make_unique<test::JackServer>(kRate, kPeriod);
        ASSERT_TRUE(server_->ok()) << server_->log();
        env_ = std::make_unique<test::ScopedEnv>("JACK_DEFAULT_SERVER", server_->name());
        dump_ = std::make_unique<test::MidiDump>(*server_);
        ASSERT_TRUE(dump_->ok()) << "jack_midi_dump did not come up";
        midi_ = makeMidiOut({MidiSystem::Jack});
        ASSERT_EQ(midi_->midiOutGetNumDevs(), 1);
        ASSERT_EQ(midi_->midiOutOpen(&handle_, 0, 0, 0, 0), 0u);
        ASSERT_NE(handle_, 0u);
    }

    void stop() {
        if (midi_ && handle_ != 0)
            midi_->midiOutClose(handle_);
        handle_ = 0;
        midi_.reset();
        dump_.reset();
        env_.reset();
        server_.reset();
    }

    // A peer that misses a cycle (the server reports an xrun: on a loaded machine the
    // dummy driver does not wait for a late client) never sees that cycle's events, whoever
    // sent them. A run with an xrun says nothing about the sender; such a run is repeated.
    bool repeatAfterXrun(int& attempt) {
        if (++attempt > 3 || server_->log().find("XRun") == std::string::npos)
            return false;
        stop();
        start();
        return !HasFatalFailure();
    }

    // What the peer received: `count` events are awaited. With the port still open, a mark
    // sent last arrives after everything sent before it, so what came before the mark is all
    // that was sent, a surplus included. A closed port sends nothing more.
    std::vector<test::MidiEvent> received(std::size_t count) {
        if (handle_ == 0) {
            dump_->waitForEvents(count, 10s);
            return dump_->events();
        }
        midi_->midiOutShortMsg(handle_, kMark);
        std::vector<test::MidiEvent> events;
        auto mark = events.end();
        test::waitUntil(
            [&] {
                events = dump_->events();
                mark = std::find_if(events.begin(), events.end(),
                                    [](const test::MidiEvent& e) { return e.bytes == kMarkBytes; });
                return mark != events.end();
            },
            10s);
        events.erase(mark, events.end());
        return events;
    }

    std::unique_ptr<test::JackServer> server_;
    std::unique_ptr<test::ScopedEnv> env_;
    std::unique_ptr<test::MidiDump> dump_;
    std::unique_ptr<MidiOut> midi_;
    MidiHandle handle_ = 0;
};

TEST_F(JackMidiOutTest, ShortMessagesArriveAsOneEventWithTheirExactBytes) {
    struct Case {
        std::uint32_t message;
        Bytes bytes;
    };
    const Case cases[] = {
        {kMiddleCOn, {0x90, 0x3C, 0x7F}}, // middle C
        {0x007F0090, {0x90, 0x00, 0x7F}}, // note 0
        {0x007F7F90, {0x90, 0x7F, 0x7F}}, // note 127
        {0xAB7F3C90, {0x90, 0x3C, 0x7F}}, // the high byte is no part of the message
        {0x00000BC0, {0xC0, 0x0B}},       // program change: two bytes
        {0x00407BB3, {0xB3, 0x7B, 0x40}}, // control change, channel 4
    };
    for (const auto& c : cases)
        EXPECT_EQ(midi_->midiOutShortMsg(handle_, c.message), 0u);
    std::vector<Bytes> expected;
    for (const auto& c : cases)
        expected.push_back(c.bytes);
    EXPECT_EQ(bytesOf(received(expected.size())), expected);
}

TEST_F(JackMidiOutTest, ResetDeliversEveryControllerMessageBeforeCloseReturns) {
    midi_->midiOutShortMsg(handle_, kMiddleCOn);
    EXPECT_EQ(midi_->midiOutReset(handle_), 0u);
    EXPECT_EQ(midi_->midiOutClose(handle_), 0u);
    handle_ = 0;
    // The port is gone now; whatever the peer has not been handed by now is lost.
    std::vector<Bytes> expected{{0x90, 0x3C, 0x7F}};
    for (auto& message : resetMessages())
        expected.push_back(message);
    EXPECT_EQ(bytesOf(received(expected.size())), expected);
}

TEST_F(JackMidiOutTest, CallsWithAHandleThatIsNotTheOpenOneDoNothing) {
    const MidiHandle wrong[] = {0, handle_ + 1, ~handle_};
    for (const MidiHandle h : wrong) {
        EXPECT_NE(midi_->midiOutShortMsg(h, kMiddleCOn), 0u) << h;
        EXPECT_NE(midi_->midiOutReset(h), 0u) << h;
        EXPECT_NE(midi_->midiOutClose(h), 0u) << h;
    }
    // A second open while one is open fails and leaves the first working.
    MidiHandle second = 0;
    EXPECT_NE(midi_->midiOutOpen(&second, 0, 0, 0, 0), 0u);
    EXPECT_EQ(midi_->midiOutShortMsg(handle_, 0x007F4090), 0u);

    // After a close the old handle is dead, also once the port is opened again.
    const MidiHandle old = handle_;
    ASSERT_EQ(midi_->midiOutClose(handle_), 0u);
    handle_ = 0;
    EXPECT_NE(midi_->midiOutShortMsg(old, kMiddleCOn), 0u);
    ASSERT_EQ(midi_->midiOutOpen(&handle_, 0, 0, 0, 0), 0u);
    EXPECT_NE(handle_, old);
    EXPECT_NE(midi_->midiOutShortMsg(old, kMiddleCOn), 0u);
    EXPECT_EQ(midi_->midiOutShortMsg(handle_, 0x007F4190), 0u);

    const std::vector<Bytes> expected{{0x90, 0x40, 0x7F}, {0x90, 0x41, 0x7F}};
    EXPECT_EQ(bytesOf(received(expected.size())), expected);
}

TEST_F(JackMidiOutTest, AFloodOfNotesArrivesCompleteAndInOrder) {
    // Far more than the peer takes in one cycle (jack_midi_dump: 127 events) and more than
    // the output sends in one; sent as fast as the loop runs.
    constexpr int kCount = 10'000;
    std::vector<test::MidiEvent> events;
    for (int attempt = 1;;) {
        for (int i = 0; i < kCount; ++i)
            midi_->midiOutShortMsg(handle_, 0x007F0090 + static_cast<std::uint32_t>(i % 128) * 256);
        midi_->midiOutReset(handle_);
        events = received(kCount + 48);
        if (events.size() == kCount + 48 || !repeatAfterXrun(attempt))
            break;
    }
    ASSERT_EQ(events.size(), std::size_t{kCount + 48}) << server_->log();
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(events[i].bytes, (Bytes{0x90, static_cast<std::uint8_t>(i % 128), 0x7F}))
            << "event " << i;
}

// What goes away while the port is open: the server, or only the peer it is connected to.
enum class Loss { Server, Peer };

const char* lossName(Loss loss) {
    return loss == Loss::Server ? "Server" : "Peer";
}
void PrintTo(Loss loss, std::ostream* out) {
    *out << lossName(loss);
}

class JackMidiOutLossTest : public JackMidiOutTest, public ::testing::WithParamInterface<Loss> {
protected:
    void lose() {
        if (GetParam() == Loss::Server)
            server_->kill(SIGKILL);
        else
            dump_->kill(SIGKILL);
    }
};

TEST_P(JackMidiOutLossTest, SendsResetAndCloseReturnAtOnceAfterTheLoss) {
    midi_->midiOutShortMsg(handle_, kMiddleCOn);
    lose();
    expectReturns([&] {
        for (int i = 0; i < 1000; ++i)
            midi_->midiOutShortMsg(handle_, kMiddleCOn);
        midi_->midiOutReset(handle_);
        midi_->midiOutClose(handle_);
    });
    handle_ = 0;
}

TEST_P(JackMidiOutLossTest, ShutdownRightAfterTheLossReturns) {
    // No pause for libjack to notice: reset and close race the shutdown notice.
    for (int i = 0; i < 100; ++i)
        midi_->midiOutShortMsg(handle_, kMiddleCOn);
    lose();
    expectReturns([&] {
        midi_->midiOutReset(handle_);
        midi_->midiOutClose(handle_);
    });
    handle_ = 0;
}

TEST_P(JackMidiOutLossTest, ListingAndOpeningAgainFailCleanly) {
    lose();
    expectReturns([&] { midi_->midiOutClose(handle_); });
    handle_ = 0;
    // The peer's port goes once the server has seen its client die.
    expectReturns([&] {
        EXPECT_TRUE(test::waitUntil([&] { return midi_->midiOutGetNumDevs() == 0; }, 10s))
            << "still listed";
    });
    MidiHandle h = 0;
    expectReturns([&] { EXPECT_NE(midi_->midiOutOpen(&h, 0, 0, 0, 0), 0u); });
    EXPECT_EQ(h, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loss, JackMidiOutLossTest, ::testing::Values(Loss::Server, Loss::Peer),
                         [](const auto& info) { return lossName(info.param); });

TEST(JackMidiOut, ListsThePeersInputsInServerOrderAndOpensTheLast) {
    test::JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.ok());
    const test::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    auto midi = makeMidiOut({MidiSystem::Jack});
    // A decoy input registered first, so that the dump's port is listed second.
    test::MidiDump decoy(server, "decoy");
    ASSERT_TRUE(decoy.ok());
    test::MidiDump dump(server);
    ASSERT_TRUE(dump.ok());

    const std::int16_t count = midi->midiOutGetNumDevs();
    ASSERT_EQ(count, 2);
    MidiHandle handle = 0;
    for (const std::int32_t bad : {-1, 2, 32767, INT32_MIN})
        EXPECT_NE(midi->midiOutOpen(&handle, bad, 0, 0, 0), 0u) << bad;
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(midi->midiOutOpen(&handle, count - 1, 0, 0, 0), 0u);
    midi->midiOutShortMsg(handle, kMiddleCOn);
    midi->midiOutClose(handle);
    ASSERT_TRUE(dump.waitForEvents(1, 10s));
    EXPECT_EQ(bytesOf(dump.events()), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}}));
    EXPECT_EQ(decoy.events().size(), 0u);
}

TEST(JackMidiOut, AnOpenWhoseConnectionFailsLeavesNoClientAndSaysWhich) {
    test::JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.ok());
    const test::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    std::vector<std::string> told;
    SystemMidiSettings settings;
    settings.systems = {MidiSystem::Jack};
    settings.warn = [&](const std::string& line) { told.push_back(line); };
    auto midi = makeMidiOut(settings);
    std::string port;
    {
        test::MidiDump dump(server);
        ASSERT_TRUE(dump.ok());
        ASSERT_EQ(midi->midiOutGetNumDevs(), 1);
        port = dump.portName();
    } // the listed port goes away before the open
    MidiHandle handle = 0;
    EXPECT_NE(midi->midiOutOpen(&handle, 0, 0, 0, 0), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(portsOf(server, "VELMOR"), std::vector<std::string>{});
    EXPECT_EQ(told, std::vector<std::string>{"VELMOR will have no sound: the MIDI output " + port +
                                             ", listed a moment ago, does not open (it went "
                                             "away?); start it again, then VELMOR"});
}

TEST(SystemMidiOut, WithoutAnyMidiSystemListsNothingAndPrintsNothing) {
    ASSERT_EQ(AlsaAbsent::failure(), "");
    const test::ScopedEnv env("JACK_DEFAULT_SERVER", uniqueAbsentServer());
    std::int16_t count = -1;
    std::uint32_t open = 0;
    const std::string noise = captureStderr([&] {
        auto midi = makeSystemMidiOut();
        count = midi->midiOutGetNumDevs();
        MidiHandle handle = 0;
        open = midi->midiOutOpen(&handle, 0, 0, 0, 0);
        midi->midiOutShortMsg(0, kMiddleCOn);
        midi->midiOutReset(0);
        midi->midiOutClose(0);
    });
    EXPECT_EQ(count, 0);
    EXPECT_NE(open, 0u);
    EXPECT_EQ(noise, "");
}

TEST(SystemMidiOut, FallsBackToJackWhenAlsaCannotOpen) {
    ASSERT_EQ(AlsaAbsent::failure(), "");
    test::JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.ok());
    const test::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    test::MidiDump dump(server);
    ASSERT_TRUE(dump.ok());
    std::string noise = captureStderr([&] {
        auto midi = makeSystemMidiOut();
        MidiHandle handle = 0;
        ASSERT_EQ(midi->midiOutGetNumDevs(), 1);
        ASSERT_EQ(midi->midiOutOpen(&handle, 0, 0, 0, 0), 0u);
        midi->midiOutShortMsg(handle, kMiddleCOn);
        midi->midiOutReset(handle);
        midi->midiOutClose(handle);
    });
    EXPECT_EQ(noise, "");
    ASSERT_TRUE(dump.waitForEvents(49, 10s));
    EXPECT_EQ(dump.events().front().bytes, (Bytes{0x90, 0x3C, 0x7F}));
}

// The last port is opened ahead, while the caller starts; an open of another device must still
// reach that device, and the port opened ahead must not linger beside it.
TEST(SystemMidiOut, OpensTheDeviceAskedForWhicheverWasOpenedAhead) {
    ASSERT_EQ(AlsaAbsent::failure(), "");
    test::JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.ok());
    const test::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    test::MidiDump first(server, "first");
    ASSERT_TRUE(first.ok());
    test::MidiDump last(server, "last");
    ASSERT_TRUE(last.ok());
    // Twice over: a note of the first round sent to the wrong peer comes before the second
    // round's note there, so two notes at each peer are all they get.
    for (const std::uint32_t round : {0u, 2u})
        for (const std::int32_t device : {0, 1}) {
            auto midi = makeSystemMidiOut();
            ASSERT_EQ(midi->midiOutGetNumDevs(), 2);
            MidiHandle handle = 0;
            ASSERT_EQ(midi->midiOutOpen(&handle, device, 0, 0, 0), 0u);
            EXPECT_EQ(portsOf(server, "VELMOR").size(), 1u) << "device " << device;
            midi->midiOutShortMsg(handle,
                                  kMiddleCOn + (static_cast<std::uint32_t>(device) + round) * 256);
            midi->midiOutClose(handle);
        }
    ASSERT_TRUE(first.waitForEvents(2, 10s));
    ASSERT_TRUE(last.waitForEvents(2, 10s));
    EXPECT_EQ(bytesOf(first.events()),
              (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x7F}}));
    EXPECT_EQ(bytesOf(last.events()), (std::vector<Bytes>{{0x90, 0x3D, 0x7F}, {0x90, 0x3F, 0x7F}}));
}

// Where the process callback places a queued event: send frame + latency, relative to the
// cycle start, across the wrap of the 32-bit frame counter.
TEST(JackEventPlacement, SendTimePlusOnePeriodWithinTheCycle) {
    struct Case {
        std::uint32_t sendFrame, cycleStart, notBefore;
        JackEventPlacement expected;
    };
    constexpr std::uint32_t n = 256;
    constexpr std::uint32_t wrap = 0xFFFFFF80; // 128 frames before the counter wraps
    const Case cases[] = {
        {1000, 1000 + n, 0, {true, 0}},      // sent at the previous cycle's start
        {1100, 1000 + n, 0, {true, 100}},    // sent 100 frames into the previous cycle
        {1255, 1000 + n, 0, {true, 255}},    // last frame of the previous cycle
        {1100, 1000 + n, 180, {true, 180}},  // never before the event written ahead of it
        {1100, 1000 + 2 * n, 0, {true, 0}},  // late by a cycle: as soon as possible
        {1000 + n, 1000 + n, 0, {false, 0}}, // sent in the cycle being processed: next one
        {1000 + 2 * n - 1, 1000 + n, 0, {false, 0}},
        {1000 + 3 * n, 1000 + n, 0, {true, n - 1}}, // a clock jump is not held back
        {wrap + 100, wrap + n, 0, {true, 100}},     // the cycle starts after the wrap
        {wrap + 10, wrap, 0, {false, 0}},
        {wrap - 100, wrap, 0, {true, 156}},
    };
    for (const auto& c : cases) {
        const auto got = placeJackEvent(c.sendFrame, n, c.cycleStart, n, c.notBefore);
        EXPECT_EQ(got.due, c.expected.due) << c.sendFrame << " in cycle " << c.cycleStart;
        if (got.due && c.expected.due) {
            EXPECT_EQ(got.offset, c.expected.offset) << c.sendFrame << " in cycle " << c.cycleStart;
        }
    }
}

} // namespace
} // namespace velmor
