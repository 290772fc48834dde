// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Where the sound goes, said and chosen: --list-outputs and --output NAME of the built
// program, on a JACK dummy server of the test's own.
#include "tests/cli/Traced.h"
#include "tests/support/EndsThroughTheBox.h"
#include "tests/support/JackServer.h"
#include "tests/support/NoSound.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

const std::string kHint =
    " may make no sound (a MIDI keyboard or interface, for one, passes the notes on and plays "
    "none itself); to hear the built-in synthesizer instead, run velmor --output builtin\n";

// `velmor --list-outputs ARGUMENTS` in a terminal without a desktop, with `env`.
std::optional<RunResult> listOutputs(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& env) {
    std::vector<std::string> command = {"env",
                                        "-u",
                                        "DISPLAY",
                                        "-u",
                                        "WAYLAND_DISPLAY",
                                        "-u",
                                        "QT_QPA_PLATFORM",
                                        VELMOR_BINARY,
                                        "--list-outputs"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, env, 30s);
}

// The server's environment, and a runtime directory without a PipeWire socket.
std::map<std::string, std::string> onServer(const JackServer& server, const TempDir& runtime) {
    std::map<std::string, std::string> env = server.env();
    env["XDG_RUNTIME_DIR"] = runtime.path();
    return env;
}

// A MIDI input on the server, as jack_midi_dump has it: the last one listed, marked, and a
// line on stderr that leads to the built-in synthesizer; asked for, the built-in follows it.
TEST(ListOutputs, OnJackTheLastMidiInputIsMarkedAndTheWayToTheBuiltInSaid) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    MidiDump first(server, "first");
    ASSERT_TRUE(first.ok());
    MidiDump dump(server);
    ASSERT_TRUE(dump.ok());
    TempDir runtime;
    const auto env = onServer(server, runtime);

    const auto listed = listOutputs({}, env);
    ASSERT_TRUE(listed) << "it did not return";
    EXPECT_EQ(listed->status, 0) << listed->err;
    EXPECT_EQ(listed->out, "-\tjack\tfirst:input\tfirst:input\n"
                           "*\tjack\tmidi_dump:input\tmidi_dump:input\n");
    EXPECT_EQ(listed->err, "velmor: midi_dump:input" + kHint);

    for (const auto& asked :
         std::vector<std::vector<std::string>>{{"--output", "builtin"}, {"--output=builtin"}}) {
        const auto builtin = listOutputs(asked, env);
        ASSERT_TRUE(builtin) << "it did not return";
        EXPECT_EQ(builtin->status, 0) << builtin->err;
        EXPECT_EQ(builtin->out, "-\tjack\tfirst:input\tfirst:input\n"
                                "-\tjack\tmidi_dump:input\tmidi_dump:input\n"
                                "*\tjack\tbuiltin\tVELMOR built-in synthesizer\n");
        EXPECT_EQ(builtin->err, "");
    }
    const auto chosen = listOutputs({"--output", "FIRST"}, env);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->out, "*\tjack\tfirst:input\tfirst:input\n"
                           "-\tjack\tmidi_dump:input\tmidi_dump:input\n");
    EXPECT_EQ(chosen->err, "");
    // Listing sends nothing.
    EXPECT_EQ(dump.events().size() + first.events().size(), 0u);
}

// No MIDI input: the built-in synthesizer is the one entry, played through JACK; said once,
// nothing else.
TEST(ListOutputs, WithNoMidiInputTheBuiltInThroughJackIsTheMarkedEntry) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    TempDir runtime;
    const auto listed = listOutputs({}, onServer(server, runtime));
    ASSERT_TRUE(listed) << "it did not return";
    EXPECT_EQ(listed->status, 0);
    EXPECT_EQ(listed->out, "*\tjack\tbuiltin\tVELMOR built-in synthesizer\n");
    EXPECT_EQ(listed->err, "");
}

// The server stopped (SIGSTOP): the list comes all the same, the built-in through JACK, which
// it plays through once the server answers, and one line says the server does not answer.
TEST(ListOutputs, WithTheServerStoppedTheListComesAndOneLineSaysSo) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    TempDir runtime;
    server.signal(SIGSTOP);
    const auto listed = listOutputs({}, onServer(server, runtime));
    server.signal(SIGCONT);
    ASSERT_TRUE(listed) << "it did not return with the server stopped";
    EXPECT_EQ(listed->status, 0) << listed->err;
    EXPECT_EQ(listed->out, "*\tjack\tbuiltin\tVELMOR built-in synthesizer\n");
    EXPECT_EQ(listed->err, "VELMOR: the JACK server does not answer; its MIDI inputs are left out, "
                           "and the built-in synthesizer plays through PipeWire or ALSA's default "
                           "device until JACK answers\n");
}

// Nothing at all: an empty list, the line that says why each way failed, and a success: the
// listing itself worked. --output builtin cannot be played to, and says why.
TEST(ListOutputs, WithNothingToSoundOnTheListIsEmptyAndOneLineSaysWhy) {
    NoSound none;
    ASSERT_TRUE(none.ok()) << none.failure();
    const auto listed = listOutputs({}, none.env());
    ASSERT_TRUE(listed) << "it did not return";
    EXPECT_EQ(listed->status, 0);
    EXPECT_EQ(listed->out, "");
    EXPECT_EQ(listed->err,
              "VELMOR will have no sound: no MIDI output is listed (no ALSA sequencer, no JACK "
              "server), and the built-in synthesizer cannot play: no audio output answers (no "
              "JACK server, no PipeWire socket, and ALSA's default device does not open); start "
              "the desktop's sound server, or start a synthesizer (FluidSynth, Qsynth), then "
              "VELMOR again\n");

    const auto builtin = listOutputs({"--output", "builtin"}, none.env());
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->status, 2);
    EXPECT_EQ(builtin->out, "");
    EXPECT_EQ(builtin->err,
              "velmor: the built-in synthesizer cannot play: no audio output answers (no JACK "
              "server, no PipeWire socket, and ALSA's default device does not open); start the "
              "desktop's sound server, or start a synthesizer (FluidSynth, Qsynth), then VELMOR "
              "again\n");
}

// What the server tells a client of its own (jack_evmon): clients, ports and connections
// coming and going, from the moment it is up.
class ServerEvents {
public:
    explicit ServerEvents(const JackServer& server) : path_(dir_.path() + "/events") {
        Process::Options options = server.clientOptions();
        options.stdoutPath = path_;
        options.stderrPath = dir_.path() + "/stderr";
        evmon_ = std::make_unique<Process>(std::vector<std::string>{"stdbuf", "-oL", "jack_evmon"},
                                           options);
        // Up once it has seen a client of the test's come and go: everything it prints from
        // then on is what came after.
        up_ = waitUntil(
            [&] {
                if (!MidiDump(server, "events_probe").ok())
                    return false;
                return waitUntil(
                    [&] {
                        return text().find("Client events_probe unregistered") != std::string::npos;
                    },
                    2s);
            },
            20s);
        from_ = text().size();
    }
    bool ok() const { return up_; }
    // What it printed since it came up.
    std::string since() const { return text().substr(std::min(from_, text().size())); }

private:
    std::string text() const { return readFile(path_); }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<Process> evmon_;
    bool up_ = false;
    std::size_t from_ = 0;
};

// A server with two MIDI inputs, as jack_midi_dump has them: piano:input, then drums:input.
struct PianoAndDrums {
    JackServer server;
    std::unique_ptr<MidiDump> piano;
    std::unique_ptr<MidiDump> drums;

    ::testing::AssertionResult up() {
        if (!server.ok())
            return ::testing::AssertionFailure() << server.log();
        piano = std::make_unique<MidiDump>(server, "piano");
        if (!piano->ok())
            return ::testing::AssertionFailure() << "no piano:input";
        drums = std::make_unique<MidiDump>(server, "drums");
        if (!drums->ok())
            return ::testing::AssertionFailure() << "no drums:input";
        return ::testing::AssertionSuccess();
    }
};

// Two MIDI inputs: the rule would play to the last; --output plays to the first, found by
// its full name or a part of it in any case, and the last gets nothing.
TEST(OutputOption, PlaysToTheInputNamedExactlyOrByAPart) {
    PianoAndDrums inputs;
    ASSERT_TRUE(inputs.up());
    TempDir runtime;
    std::size_t notes = 0;
    for (const char* asked : {"piano:input", "PIAN"}) {
        SCOPED_TRACE(asked);
        RunningVelmor::Launch launch;
        launch.server = &inputs.server;
        launch.command = {VELMOR_BINARY, "--output", asked};
        launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
        RunningVelmor velmor(launch);
        ASSERT_TRUE(velmor.ok()) << velmor.failure();
        ASSERT_TRUE(velmor.click("cmdla"));
        ++notes;
        EXPECT_TRUE(
            waitUntil([&] { return noteOns(inputs.piano->events(), 1).size() == notes; }, 30s))
            << "the note did not reach piano:input";
        ASSERT_TRUE(endsThroughTheBox(velmor));
        EXPECT_EQ(velmor.errorsBesideTakes(), "");
    }
    EXPECT_EQ(noteOns(inputs.piano->events(), 1), (std::vector<int>{69, 69}));
    EXPECT_EQ(inputs.drums->events().size(), 0u);
}

// A name that finds none, or more than one: one line naming what is listed, status 2, and
// nothing started: no connection to the display, no port on the server, no window.
TEST(OutputOption, ANameThatFindsNoneOrMoreThanOneEndsItBeforeAnythingStarts) {
    PianoAndDrums inputs;
    ASSERT_TRUE(inputs.up());
    ServerEvents events(inputs.server);
    ASSERT_TRUE(events.ok()) << "jack_evmon did not come up";
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.log();
    TempDir runtime;
    std::map<std::string, std::string> env = xvfb.env();
    env.merge(onServer(inputs.server, runtime));

    const std::pair<std::string, std::string> cases[] = {
        {"input", "velmor: 'input' names more than one output: piano:input, drums:input; give "
                  "its client:port or more of its name\n"},
        {"organ", "velmor: no output is named 'organ'; listed: piano:input, drums:input\n"},
    };
    // Without a display, too: the name is what is wrong, and it is said.
    std::map<std::string, std::string> terminal = env;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        terminal[name] = "";
    for (const auto& [asked, line] : cases)
        for (const auto* environment : {&env, &terminal}) {
            SCOPED_TRACE(asked + (environment == &env ? " on a display" : " without a display"));
            Traced traced({"--output", asked}, *environment);
            const auto status = traced.process().wait(30s);
            ASSERT_TRUE(status) << "it did not return";
            EXPECT_EQ(*status, 2);
            EXPECT_EQ(traced.errorOutput(), line);
            EXPECT_EQ(traced.standardOutput(), "");
            const std::vector<std::string> connects = traced.calls("connect");
            EXPECT_TRUE(std::none_of(connects.begin(), connects.end(), [](const std::string& call) {
                return call.find(".X11-unix") != std::string::npos;
            })) << joined(connects);
        }
    // The listing's client came and went; no port of the program's, no connection.
    const std::string seen = events.since();
    EXPECT_FALSE(std::regex_search(seen, std::regex("Port [0-9]+ registered"))) << seen;
    EXPECT_EQ(seen.find("connected"), std::string::npos) << seen;
    EXPECT_EQ(Xdo(xvfb).findWindows("VELMOR").size(), 0u);
    EXPECT_EQ(inputs.piano->events().size() + inputs.drums->events().size(), 0u);
}

} // namespace
} // namespace velmor::test
