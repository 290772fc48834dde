// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The JACK output and the built-in synthesizer on JACK under ThreadSanitizer: the sender,
// libjack's process thread and its notification thread share the queue, the counters and
// the server's fate.
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

struct DriverRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

class TsanDriver {
public:
    TsanDriver(const JackServer& server, const std::vector<std::string>& args) {
        Process::Options options;
        options.env = server.env();
        // Every report is an error; the first one ends the driver with this status.
        options.env["TSAN_OPTIONS"] = "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
        options.stdoutPath = dir_.path() + "/out";
        options.stderrPath = dir_.path() + "/err";
        std::vector<std::string> argv{VELMOR_TSAN_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<Process>(argv, options);
    }
    DriverRun finish(std::chrono::milliseconds timeout) {
        DriverRun run;
        run.status = process_->wait(timeout);
        run.out = readFile(dir_.path() + "/out");
        run.err = readFile(dir_.path() + "/err");
        return run;
    }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

TEST(ThreadSanitizer, SendResetAndCloseRaceNothing) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    MidiDump dump(server);
    ASSERT_TRUE(dump.ok());
    TsanDriver driver(server, {"cycle"});
    const DriverRun run = driver.finish(120s);
    ASSERT_TRUE(run.status) << "the driver did not end";
    EXPECT_EQ(*run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;

    // Three rounds of 300 notes, each followed by its 48 reset messages, all delivered.
    constexpr std::size_t kExpected = 3 * (300 + 48);
    ASSERT_TRUE(dump.waitForEvents(kExpected, 10s)) << dump.events().size();
    const std::vector<MidiEvent> events = dump.events();
    ASSERT_EQ(events.size(), kExpected);
    for (std::size_t round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < 300; ++i) {
            const std::vector<std::uint8_t> expected{0x90, static_cast<std::uint8_t>(i % 128),
                                                     0x7F};
            ASSERT_EQ(events[round * 348 + i].bytes, expected)
                << "round " << round << " note " << i;
        }
}

TEST(ThreadSanitizer, TheServerDyingUnderTheSenderRacesNothing) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    MidiDump dump(server);
    ASSERT_TRUE(dump.ok());
    TsanDriver driver(server, {"loss", "3000"});
    // The server goes while notes are on their way.
    ASSERT_TRUE(dump.waitForEvents(50, 30s)) << "no notes from the driver";
    server.kill(SIGKILL);
    const DriverRun run = driver.finish(60s);
    ASSERT_TRUE(run.status) << "the driver did not end";
    EXPECT_EQ(*run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
}

constexpr const char* kSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

TEST(ThreadSanitizer, SynthSendFlushResetAndCloseRaceNothing) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    TsanDriver driver(server, {"synth", kSoundfont});
    const DriverRun run = driver.finish(180s);
    ASSERT_TRUE(run.status) << "the driver did not end";
    EXPECT_EQ(*run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("played 5600 notes"), std::string::npos) << run.out;
}

TEST(ThreadSanitizer, TheServerDyingUnderTheSynthRacesNothing) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    TsanDriver driver(server, {"synth-loss", kSoundfont, "3000"});
    // The server goes while notes are on their way: once the synthesizer is open and its
    // client listed.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto ports = server.ports();
            return ports && std::any_of(ports->begin(), ports->end(), [](const std::string& p) {
                       return p.starts_with("VELMOR");
                   });
        },
        60s))
        << "the synthesizer's ports never showed";
    std::this_thread::sleep_for(500ms);
    server.kill(SIGKILL);
    const DriverRun run = driver.finish(60s);
    ASSERT_TRUE(run.status) << "the driver did not end";
    EXPECT_EQ(*run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("sent "), std::string::npos) << run.out;
}

// The server killed under the synthesizer and started again: the supervisor stops the lost
// output, finds the new server and plays on while the sender sends throughout.
TEST(ThreadSanitizer, TheServerRestartingUnderTheSynthRacesNothing) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    TsanDriver driver(server, {"synth-restart", kSoundfont});
    const auto synthListed = [&] {
        const auto ports = server.ports();
        return ports && std::any_of(ports->begin(), ports->end(),
                                    [](const std::string& p) { return p.starts_with("VELMOR"); });
    };
    ASSERT_TRUE(waitUntil(synthListed, 60s)) << "the synthesizer's ports never showed";
    std::this_thread::sleep_for(500ms);
    server.kill(SIGKILL);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(server.restart()) << server.log();
    const DriverRun run = driver.finish(180s);
    ASSERT_TRUE(run.status) << "the driver did not end";
    EXPECT_EQ(*run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("told the loss 1 time(s) and the return 1 time(s)"), std::string::npos)
        << run.out;
}

} // namespace
} // namespace velmor::test
