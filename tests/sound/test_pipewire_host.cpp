// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The built-in synthesizer on a PipeWire session of the test's own on this machine
// (PipeWireHost: PipeWire with two null sinks, WirePlumber): the program as a user starts it,
// under Xvfb, with nothing on the MIDI side, so that it plays through a PipeWire stream of its
// own, or started through pw-jack to play from a MIDI keyboard on PipeWire's JACK. What each
// sink plays is recorded from its monitor ports through pw-jack.
#include "tests/support/JackKeyboard.h"
#include "tests/support/PipeWireHost.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Recording.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Text.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sched.h>
#include <span>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kLaHz = 440.0;
constexpr float kAudible = 1e-3f;
constexpr const char* kLost =
    "VELMOR lost its sound: PipeWire stopped; it plays again by itself when a JACK server, "
    "PipeWire or ALSA's default device answers";
constexpr const char* kBack = "VELMOR plays again through PipeWire";
constexpr const char* kWaits = "VELMOR lost its sound: no audio output answers";

std::size_t samplesIn(double seconds) {
    return static_cast<std::size_t>(seconds * kRecordingRate);
}

// A note as a recording heard it: whether it set in after `from`, its pitch past the attack.
HeardNote listen(const Recording& recording, std::size_t from, std::chrono::milliseconds timeout) {
    HeardNote heard;
    waitUntil(
        [&] {
            heard.start = onset(recording.samples(from), kAudible);
            return heard.start.has_value();
        },
        timeout);
    if (!heard.start)
        return heard;
    *heard.start += from;
    if (!recording.waitForSamples(*heard.start + samplesIn(0.4), 30s))
        return heard;
    measureNote(heard, recording.samples(*heard.start), kRecordingRate);
    return heard;
}

// Types 6 (LA) in the window and listens for it on `recording`.
HeardNote typeLa(RunningVelmor& velmor, const Recording& recording,
                 std::chrono::milliseconds timeout = 10s) {
    const std::size_t before = recording.now();
    if (!velmor.type("6"))
        return {};
    return listen(recording, before, timeout);
}

// The program as a user starts it on the session: nothing listed on the MIDI side, no JACK
// server, the session's PipeWire found through XDG_RUNTIME_DIR.
RunningVelmor::Launch onSession(const PipeWireHost& host) {
    RunningVelmor::Launch launch;
    launch.withJack = false;
    launch.env = host.env();
    launch.env["JACK_DEFAULT_SERVER"] = "velmor-none-" + std::to_string(::getpid());
    launch.env["JACK_NO_START_SERVER"] = "1";
    return launch;
}

// The scheduling policies of a process's threads.
std::vector<int> threadPolicies(pid_t pid) {
    std::vector<int> policies;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        policies.push_back(::sched_getscheduler(std::stoi(task.path().filename().string())) &
                           ~SCHED_RESET_ON_FORK);
    return policies;
}

bool hasFifoThread(pid_t pid) {
    const auto policies = threadPolicies(pid);
    return std::find(policies.begin(), policies.end(), SCHED_FIFO) != policies.end();
}

// Empty where this machine lets a process make its threads real-time, as module-rt does with
// sched_setscheduler (root, CAP_SYS_NICE, or an RLIMIT_RTPRIO above 0): a thread of the test's
// own is made SCHED_FIFO 1. Else why not.
std::string realTimeRefusedHere() {
    std::string why;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        if (const int error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param))
            why = std::string("a thread of the test cannot be made SCHED_FIFO 1: ") +
                  std::strerror(error);
    }).join();
    return why;
}

// The soft RLIMIT_RTPRIO as the program, started by the test, has it.
std::string rtprioLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0)
        return "unknown";
    return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

// The stream's audio thread runs real-time where this machine allows it (or RTKit grants it);
// where neither, the output's description in `described` (a line the program said naming the
// output, if there is one) gives the policy and why.
void expectRealTimeWhereAllowed(pid_t pid, const std::string& described) {
    if (hasFifoThread(pid))
        return;
    const std::string refused = realTimeRefusedHere();
    EXPECT_NE(refused, "") << "no thread of the program runs SCHED_FIFO, though real time is "
                              "allowed here\n"
                           << described;
    if (refused.empty())
        return;
    std::cout << "real time is not allowed here (" << refused << ")\n";
    if (described.empty())
        return;
    EXPECT_NE(described.find(", SCHED_OTHER nice "), std::string::npos) << described;
    EXPECT_NE(described.find("(no real time here: RLIMIT_RTPRIO " + rtprioLimit() + ", "),
              std::string::npos)
        << "the description does not say why the thread is not real-time: " << described;
}

class OnPipeWireHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.ok()) << host_.failure() << "\n" << host_.log(); }

    // Starts a recorder of sink `sink` and waits for its first samples.
    std::unique_ptr<Recording> startRecording(int sink) {
        auto recording = std::make_unique<Recording>(host_.recorder(sink));
        recording->start(20s);
        return recording;
    }

    PipeWireHost host_;
};

// The stream follows the default output, as WirePlumber moves a stream that names no target:
// heard on sink A, and after the user chose B, or A went away as an unplugged headset does,
// on B and no longer on A; the sound was never lost. Its audio thread runs real-time where
// PipeWire's own threads do.
struct MoveCase {
    const char* name;
    bool removeA; // else B is made the default
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.name;
}

class TheDefaultSinkChanges : public OnPipeWireHost,
                              public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TheDefaultSinkChanges, AndTheBuiltInIsHeardOnTheNewOne) {
    auto onA = startRecording(0);
    auto onB = startRecording(1);
    ASSERT_TRUE(onA->now() > 0 && onB->now() > 0) << onA->log() << onB->log() << host_.log();
    RunningVelmor velmor(onSession(host_));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << "the stream is not linked to the default sink\n"
        << velmor.errorOutput() << host_.log();
    // No line names the output at a start that plays.
    expectRealTimeWhereAllowed(velmor.process().pid(), "");

    const std::size_t bFrom = onB->now();
    const HeardNote onFirst = typeLa(velmor, *onA);
    std::cout << "on A: " << describe(onFirst) << "\n";
    ASSERT_TRUE(onFirst.start) << "LA not heard on the default sink\n" << velmor.errorOutput();
    ASSERT_TRUE(onFirst.hz) << "no clear pitch";
    EXPECT_NEAR(*onFirst.hz, kLaHz, kLaHz * 0.01);
    EXPECT_FALSE(onset(onB->samples(bFrom), kAudible)) << "heard on the other sink too";

    if (GetParam().removeA)
        ASSERT_TRUE(host_.removeSink(0)) << host_.log();
    else
        ASSERT_TRUE(host_.setDefaultSink(1, 10s)) << host_.log();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{1}; }, 10s))
        << "the stream did not follow the default sink";
    // What still rang of the first note is gone from A once the stream left it (a sink
    // removed records nothing more).
    const bool aStays = !GetParam().removeA;
    if (aStays) {
        ASSERT_TRUE(onA->waitForSamples(onA->now() + samplesIn(0.2), 10s));
    }
    const std::size_t aFrom = onA->now();
    const HeardNote onSecond = typeLa(velmor, *onB);
    std::cout << "on B: " << describe(onSecond) << "\n";
    ASSERT_TRUE(onSecond.start) << "LA not heard on the new default sink\n" << velmor.errorOutput();
    ASSERT_TRUE(onSecond.hz) << "no clear pitch";
    EXPECT_NEAR(*onSecond.hz, kLaHz, kLaHz * 0.01);
    if (aStays) {
        EXPECT_FALSE(onset(onA->samples(aFrom), kAudible)) << "still heard on the old sink";
    }
    EXPECT_EQ(velmor.errorsBesideTakes(), "");
}

INSTANTIATE_TEST_SUITE_P(OnPipeWireHost, TheDefaultSinkChanges,
                         ::testing::Values(MoveCase{"ChosenByTheUser", false},
                                           MoveCase{"ForTheOldOneWentAway", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// PipeWire and WirePlumber killed, as a crash does, and started again: the program says once
// that its sound is lost and once that it is back, and LA is heard again.
TEST_F(OnPipeWireHost, AfterPipeWireIsKilledAndStartedAgainTheBuiltInIsHeardAgain) {
    RunningVelmor velmor(onSession(host_));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << velmor.errorOutput() << host_.log();
    {
        auto before = startRecording(0);
        const HeardNote heard = typeLa(velmor, *before);
        ASSERT_TRUE(heard.start) << "LA not heard before the restart\n" << velmor.errorOutput();
    }

    host_.kill();
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kLost) > 0; }, 10s))
        << "no word of the sound lost:\n"
        << velmor.errorOutput();
    ASSERT_TRUE(host_.start()) << host_.failure() << "\n" << host_.log();
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kBack) > 0; }, 20s))
        << "no word of the sound back:\n"
        << velmor.errorOutput() << host_.log();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << "the new stream is not linked\n"
        << host_.log();
    expectRealTimeWhereAllowed(velmor.process().pid(),
                               lineStartingWith(velmor.errorOutput(), kBack));

    auto after = startRecording(0);
    const HeardNote heard = typeLa(velmor, *after);
    std::cout << "after the restart: " << describe(heard) << "\nsaid:\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.start) << "LA not heard after the restart\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.hz) << "no clear pitch";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kLost), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kBack), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), "VELMOR"), 2u) << velmor.errorOutput();
}

// PipeWire stopped (SIGSTOP) under a playing copy, its socket still accepting: one line says
// it stopped answering; when it goes on, the sound is back, said once, and LA is heard; E X I T
// with it stopped again ends the program.
TEST_F(OnPipeWireHost, AStoppedPipeWireIsSaidAndTheBuiltInIsHeardOnceItGoesOn) {
    constexpr const char* kStalled = "VELMOR lost its sound: PipeWire stopped answering; ";
    RunningVelmor velmor(onSession(host_));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << velmor.errorOutput() << host_.log();
    {
        // Playing for sure: on a loaded machine the first stream may not start in time, and
        // what is typed before the next one does is not heard.
        auto before = startRecording(0);
        HeardNote heard;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!heard.start && std::chrono::steady_clock::now() < deadline)
            heard = typeLa(velmor, *before, 2s);
        ASSERT_TRUE(heard.start) << "LA not heard before the stop\n" << velmor.errorOutput();
    }
    const std::size_t backBefore = linesStartingWith(velmor.errorOutput(), kBack);
    // Goes on at the end, also on a failure, so that the session's own stop can end it.
    struct GoesOn {
        PipeWireHost& host;
        ~GoesOn() { host.signal(SIGCONT); }
    } goesOn{host_};

    host_.signal(SIGSTOP);
    ASSERT_TRUE(
        waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kStalled) > 0; }, 20s))
        << "no word of the stall:\n"
        << velmor.errorOutput();
    host_.signal(SIGCONT);
    ASSERT_TRUE(
        waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kBack) > backBefore; }, 20s))
        << "no word of the sound back:\n"
        << velmor.errorOutput() << host_.log();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << host_.log();
    auto recording = startRecording(0);
    const HeardNote heard = typeLa(velmor, *recording);
    std::cout << "once PipeWire went on: " << describe(heard) << "\nsaid:\n"
              << velmor.errorOutput();
    ASSERT_TRUE(heard.start) << "LA not heard\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.hz) << "no clear pitch";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kStalled), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kBack), backBefore + 1)
        << velmor.errorOutput();

    host_.signal(SIGSTOP);
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.dismissBox(30s)) << "no closing box\n" << velmor.errorOutput();
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the program did not end with PipeWire stopped\n"
                        << velmor.errorOutput();
    EXPECT_EQ(*status, 0);
}

// Started while PipeWire is down (a session that comes up after the program, or restarting):
// the window opens, and the program plays once PipeWire is there.
// PipeWire stopped (SIGSTOP) before the start, its socket accepting: the window shows, one
// line says that PipeWire does not answer (its socket's backlog says nothing of the daemon),
// and once it goes on the built-in plays through it; E X I T ends the program.
TEST_F(OnPipeWireHost, StartedOnAStoppedPipeWireTheLineSaysItAndTheBuiltInPlaysOnceItGoesOn) {
    struct GoesOn {
        PipeWireHost& host;
        ~GoesOn() { host.signal(SIGCONT); }
    } goesOn{host_};
    host_.signal(SIGSTOP);
    RunningVelmor velmor(onSession(host_));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kWaits) > 0; }, 20s))
        << "no word of the sound:\n"
        << velmor.errorOutput();
    EXPECT_NE(velmor.errorOutput().find("PipeWire does not answer"), std::string::npos)
        << velmor.errorOutput();
    host_.signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kBack) > 0; }, 20s))
        << "no word of the sound there:\n"
        << velmor.errorOutput() << host_.log();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << host_.log();
    auto recording = startRecording(0);
    const HeardNote heard = typeLa(velmor, *recording);
    ASSERT_TRUE(heard.start) << "LA not heard\n" << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kWaits), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kBack), 1u) << velmor.errorOutput();
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.dismissBox(30s)) << "no closing box\n" << velmor.errorOutput();
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);
}

TEST_F(OnPipeWireHost, StartedWhilePipeWireIsDownTheBuiltInPlaysOnceItComesUp) {
    host_.kill();
    RunningVelmor velmor(onSession(host_));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    // PipeWire comes once the program waits for it, not while its synthesizer is still loading.
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kWaits) > 0; }, 20s))
        << "no word of waiting for the sound (with nothing answering at its start, is the "
           "built-in synthesizer listed and opened at all?):\n"
        << velmor.errorOutput();
    // Its socket is there: ALSA's default device, the card itself on many desktops, is left
    // for PipeWire to take when it comes.
    EXPECT_NE(velmor.errorOutput().find(
                  "ALSA's default device waits up to 10 s for PipeWire, whose socket is there"),
              std::string::npos)
        << velmor.errorOutput();
    ASSERT_TRUE(host_.start()) << host_.failure() << "\n" << host_.log();
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kBack) > 0; }, 20s))
        << "no word of the sound there:\n"
        << velmor.errorOutput() << host_.log();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << host_.log();
    auto recording = startRecording(0);
    const HeardNote heard = typeLa(velmor, *recording);
    std::cout << "once PipeWire came up: " << describe(heard) << "\nsaid:\n"
              << velmor.errorOutput();
    ASSERT_TRUE(heard.start) << "LA not heard\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.hz) << "no clear pitch";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kBack), 1u) << velmor.errorOutput();
}

// The ports `port` is linked to on the session, as pw-link lists them ("node:port").
std::vector<std::string> linksOf(const PipeWireHost& host, const std::string& port) {
    std::vector<std::string> links;
    const auto listed = runProgram({"pw-link", "--links", "--output"}, host.env(), 10s);
    if (!listed)
        return links;
    // "keys:capture_1" with its links below: "  |-> VELMOR-keyboard:in".
    std::istringstream in(listed->out);
    bool ofPort = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(" ")) {
            ofPort = line == port;
            continue;
        }
        const std::size_t arrow = line.find("|-> ");
        if (ofPort && arrow != std::string::npos)
            links.push_back(line.substr(arrow + 4));
    }
    return links;
}

// A MIDI keyboard on PipeWire's JACK (velmor_jack_keyboard through pw-jack) and the program
// started through pw-jack as well, so that its input and its built-in synthesizer are JACK
// clients of the session: the keyboard is connected at the start, and its A4 is heard at
// 440 Hz on the default sink.
TEST_F(OnPipeWireHost, AKeyboardsA4IsHeardFromTheBuiltInThroughPipeWiresJack) {
    Process::Options options;
    options.env = host_.env();
    JackKeyboard keyboard("default", "velmor-keys-" + std::to_string(::getpid()), options,
                          {"pw-jack"});
    ASSERT_TRUE(keyboard.ok()) << keyboard.log() << host_.log();
    auto recording = startRecording(0);
    ASSERT_GT(recording->now(), 0u) << recording->log() << host_.log();

    // The list names the built-in synthesizer, playing through JACK, and the keyboard.
    std::map<std::string, std::string> env = host_.env();
    env["DISPLAY"] = "";
    const auto listed = runProgram({"pw-jack", VELMOR_BINARY, "--list-outputs"}, env, 30s);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 0) << listed->err;
    EXPECT_EQ(listed->out, "*\tjack\tbuiltin\tVELMOR built-in synthesizer\n<\tjack\t" +
                               keyboard.portName() + "\t" + keyboard.portName() + "\n");

    RunningVelmor::Launch launch;
    launch.withJack = false;
    launch.env = host_.env();
    launch.command = {"pw-jack", VELMOR_BINARY};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitUntil(
        [&] {
            return linksOf(host_, keyboard.portName()) ==
                   std::vector<std::string>{"VELMOR-keyboard:in"};
        },
        20s))
        << "the keyboard is not connected to the program's input\n"
        << velmor.errorOutput() << host_.log();
    ASSERT_TRUE(waitUntil([&] { return host_.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s))
        << "the built-in synthesizer is not linked to the default sink\n"
        << velmor.errorOutput() << host_.log();

    // The synthesizer may still be loading: the key is held until the note is heard.
    const std::size_t before = recording->now();
    ASSERT_TRUE(keyboard.play({{0x92, 69, 100}})) << keyboard.log();
    const HeardNote heard = listen(*recording, before, 20s);
    std::cout << "A4 from the keyboard: " << describe(heard) << "\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.start) << "A4 not heard\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.hz) << "no clear pitch";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    ASSERT_TRUE(keyboard.play({{0x82, 69, 0}})) << keyboard.log();
}

} // namespace
} // namespace velmor::test
