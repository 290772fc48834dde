// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built program's command line as a terminal user meets it.
#include "app/CommandLine.h"
#include "tests/cli/Traced.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::vector<std::string>> kAnswered = {
    {"--version"}, {"--help"}, {"--foo"}, {"x"}, {"--soundfont"}, {"--output"},
};

std::string shown(const std::vector<std::string>& arguments) {
    std::string text = "velmor";
    for (const std::string& argument : arguments)
        text += " " + argument;
    return text;
}

// A terminal without a desktop and without sound: no display, and a JACK server name that
// nothing answers (a JACK client would fail, not start a server).
std::vector<std::string> withoutDesktop(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", VELMOR_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::map<std::string, std::string> noJack() {
    return {{"JACK_DEFAULT_SERVER", "velmor-absent-" + std::to_string(::getpid())},
            {"JACK_NO_START_SERVER", "1"}};
}

TEST(VelmorCommand, AnswersWithoutADisplayOrASoundServer) {
    for (const auto& arguments : kAnswered) {
        SCOPED_TRACE(shown(arguments));
        const auto run = runProgram(withoutDesktop(arguments), noJack(), 30s);
        ASSERT_TRUE(run) << "it did not return";
        // The program prints what its parser replies, on the reply's stream, and nothing else.
        const Reply reply = parseCommandLine(arguments).reply.value();
        EXPECT_EQ(run->status, reply.exitStatus);
        EXPECT_EQ(reply.toStandardError ? run->err : run->out, reply.text);
        EXPECT_EQ(reply.toStandardError ? run->out : run->err, "");
    }
}

TEST(VelmorCommand, TheTextsAreTheUsersOnes) {
    const auto version = runProgram(withoutDesktop({"--version"}), noJack(), 30s);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->out, "VELMOR " VELMOR_VERSION "\n");

    const auto help = runProgram(withoutDesktop({"--help"}), noJack(), 30s);
    ASSERT_TRUE(help);
    const std::string usage =
        "Usage: velmor [--soundfont FILE] [--output NAME] [--split NOTE] [--sync-start]\n"
        "              [--no-midi-in] [--takes DIR | --no-takes] [--list-outputs]\n"
        "       velmor --render TAKE.mid OUT.flac [--soundfont FILE]\n"
        "       velmor --help | --version\n";
    EXPECT_TRUE(help->out.starts_with(usage)) << help->out;

    for (const auto& [arguments, line] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--foo"}, "velmor: unknown option '--foo'\n"},
             {{"x"}, "velmor: unexpected argument 'x'\n"},
             {{"--soundfont"}, "velmor: option '--soundfont' needs a FILE\n"},
             {{"--output"}, "velmor: option '--output' needs a NAME\n"}}) {
        const auto run = runProgram(withoutDesktop(arguments), noJack(), 30s);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, 2) << shown(arguments);
        EXPECT_EQ(run->err, line + usage);
    }
}

// The manual page's footer names the version that the program prints.
TEST(VelmorCommand, TheManualPageNamesTheSameVersion) {
    std::istringstream page(readFile(VELMOR_SOURCE_DIR "/packaging/velmor.1"));
    std::string title;
    while (std::getline(page, title) && !title.starts_with(".TH "))
        ;
    EXPECT_NE(title.find("\"VELMOR " VELMOR_VERSION "\""), std::string::npos) << title;
}

TEST(VelmorCommand, AHelpThatCannotBeWrittenFails) {
    const auto run =
        runProgram({"sh", "-c", std::string(VELMOR_BINARY) + " --help >/dev/full"}, noJack(), 30s);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, "velmor: cannot write the reply\n");
}

// On a desktop without a MIDI port, a started program would connect to the X server and show
// a modal warning box; an answer returns at once having opened no socket and run nothing.
TEST(VelmorCommand, AnAnswerStartsNothingEvenOnADesktop) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.log();
    std::map<std::string, std::string> env = xvfb.env();
    env.merge(noJack());
    for (const auto& arguments : kAnswered) {
        SCOPED_TRACE(shown(arguments));
        Traced traced(arguments, env);
        const auto status = traced.process().wait(30s);
        ASSERT_TRUE(status) << "it did not return";
        EXPECT_EQ(*status, parseCommandLine(arguments).reply.value().exitStatus);
        EXPECT_EQ(traced.calls("execve").size(), 1u) << joined(traced.calls("execve"));
        EXPECT_EQ(joined(traced.calls("socket")) + joined(traced.calls("connect")), "");
    }
    EXPECT_EQ(Xdo(xvfb).findWindows("VELMOR").size(), 0u);
}

// The same trace of the program without options sees it reach the X server.
TEST(VelmorCommand, TheTraceSeesAStartedProgram) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.log();
    std::map<std::string, std::string> env = xvfb.env();
    env.merge(noJack());
    TempDir runtime;
    env["XDG_RUNTIME_DIR"] = runtime.path();
    Traced traced({}, env);
    ASSERT_TRUE(Xdo(xvfb).findWindow("VELMOR", 20s)) << "no warning box";
    traced.process().stop();
    const std::vector<std::string> connects = traced.calls("connect");
    EXPECT_TRUE(std::any_of(connects.begin(), connects.end(), [](const std::string& line) {
        return line.find(".X11-unix/X") != std::string::npos;
    })) << joined(connects);
}

// --soundfont reaches the built-in synthesizer: on a JACK server with no MIDI input the
// synthesizer is the output, and a soundfont that is not there is named on the terminal.
TEST(VelmorCommand, TheSoundfontAskedForReachesTheSynthesizer) {
    TempDir dir;
    const std::string missing = dir.path() + "/missing.sf2";
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    launch.command = {VELMOR_BINARY, "--soundfont", missing};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    const std::string line = "VELMOR will have no sound from " + missing + ": ";
    EXPECT_TRUE(
        waitUntil([&] { return velmor.errorOutput().find(line) != std::string::npos; }, 10s))
        << velmor.errorOutput();
}

} // namespace
} // namespace velmor::test
