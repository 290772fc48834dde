// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A whole session of the program under valgrind's memcheck: keys, typing, the
// accompaniment and the shutdown, with no invalid access and no block definitely lost.
// Reports from system libraries that are not the program's doing are suppressed in
// valgrind.supp.
#include "tests/support/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr int kValgrindError = 99;

// The lines of the valgrind log that say what went wrong, for the failure message.
std::string findings(const std::string& log) {
    std::istringstream in(log);
    std::string line, result;
    int context = 0;
    while (std::getline(in, line)) {
        const bool start = line.find("Invalid ") != std::string::npos ||
                           line.find("definitely lost") != std::string::npos ||
                           line.find("uninitialised") != std::string::npos ||
                           line.find("ERROR SUMMARY") != std::string::npos;
        if (start)
            context = 12;
        if (context > 0) {
            result += line + "\n";
            --context;
        }
    }
    return result;
}

// The program under memcheck, its report in `log`, on a JACK server of its own.
RunningVelmor::Launch underMemcheck(const std::string& log, bool withPeer) {
    RunningVelmor::Launch launch;
    launch.withPeer = withPeer;
    launch.command = {"valgrind", "--tool=memcheck",
                      "--error-exitcode=" + std::to_string(kValgrindError), "--leak-check=full",
                      "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                      "--num-callers=40", "--gen-suppressions=all",
                      "--suppressions=" VELMOR_VALGRIND_SUPPRESSIONS,
                      // A child that libdbus forks to look for a session bus, and which
                      // ends without exec, reports the memory of threads it does not have.
                      "--child-silent-after-fork=yes", "--log-file=" + log, VELMOR_PLAIN_BINARY};
    // Under valgrind the toolkit takes many seconds to show the window, and the program's
    // JACK cycles need far more time than 256 frames give.
    launch.windowTimeout = 120s;
    launch.jackPeriod = 2048;
    return launch;
}

TEST(Memcheck, AWholeSessionHasNoInvalidAccessAndLosesNothing) {
    TempDir dir;
    const std::string log = dir.path() + "/valgrind.log";
    const RunningVelmor::Launch launch = underMemcheck(log, /*withPeer=*/true);
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << readFile(log);

    // Under valgrind the start-up keeps the program busy for seconds after its window maps,
    // and JACK cycles that run late meanwhile lose what they carry. Input waits until the
    // window has been drawn.
    ASSERT_TRUE(waitForFirstPaint(velmor, 60s)) << "the window was never drawn";
    for (const char* key : {"cmddo1", "cmdre1h", "cmdsi2"})
        ASSERT_TRUE(velmor.click(key)) << key;
    ASSERT_TRUE(velmor.type("1qa;"));
    velmor.dump()->waitForEvents(6, 30s);
    ASSERT_TRUE(velmor.click("optC"));
    ASSERT_TRUE(velmor.click("optPerformance(0)"));
    ASSERT_TRUE(velmor.click("cmdMelodyStart"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(6 + 8, 60s));
    ASSERT_TRUE(velmor.click("cmdMelodyEnd"));

    const ExitRun exit = exitAndTime(velmor, 120s);
    ASSERT_TRUE(exit.box) << "no closing box";
    ASSERT_TRUE(exit.status) << "the program did not end";
    const std::string text = readFile(log);
    EXPECT_EQ(*exit.status, 0) << findings(text);
    EXPECT_NE(text.find("ERROR SUMMARY: 0 errors"), std::string::npos) << "see above";

    // The session really played: the keys, the typed notes, then the broken chord of C, in
    // this order. Under valgrind the program's JACK cycles may run late, and the server then
    // loses what they carried; such gaps are allowed, nothing out of order or extra is.
    std::vector<int> expected{48, 51, 83, 60, 55, 71};
    const std::vector<int> cycle{60, 64, 67, 72, 67, 64};
    const std::vector<int> notes = noteOns(velmor.dump()->events(), 1);
    while (expected.size() < notes.size() + 6)
        expected.insert(expected.end(), cycle.begin(), cycle.end());
    auto next = expected.begin();
    for (const int note : notes) {
        next = std::find(next, expected.end(), note);
        ASSERT_NE(next, expected.end()) << ::testing::PrintToString(notes);
        ++next;
    }
    EXPECT_GE(notes.size(), 6u + 8u);
    std::printf("memcheck: %zu notes heard; late cycles: %s\n", notes.size(),
                jackLateCycles(velmor.jack()).c_str());
}

// The same with nothing but the built-in synthesizer to play to: the module loaded on its
// thread, the soundfont read, the audio callback, the server's restart and the shutdown, with
// no invalid access and no block definitely lost. Under valgrind the synthesizer renders far slower
// than the server runs, so what is heard is not checked here (tests/sound does).
TEST(Memcheck, TheBuiltInSynthesizerHasNoInvalidAccessAndLosesNothing) {
    TempDir dir;
    const std::string log = dir.path() + "/valgrind.log";
    RunningVelmor velmor(underMemcheck(log, /*withPeer=*/false));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << readFile(log);
    ASSERT_TRUE(waitForFirstPaint(velmor, 60s)) << "the window was never drawn";
    // One key before the synthesizer is ready, kept until it is.
    ASSERT_TRUE(velmor.click("cmdla"));
    const bool synthUp = waitUntil([&] { return !synthClients(velmor.jack()).empty(); }, 120s);
    ASSERT_TRUE(synthUp) << "the synthesizer did not come up\n"
                         << velmor.errorOutput() << findings(readFile(log));
    for (const char* key : {"cmddo1", "cmdre1h", "cmdsi2"})
        ASSERT_TRUE(velmor.click(key)) << key;
    ASSERT_TRUE(velmor.type("1qa;"));
    ASSERT_TRUE(velmor.click("optC"));
    ASSERT_TRUE(velmor.click("optPerformance(0)"));
    ASSERT_TRUE(velmor.click("cmdMelodyStart"));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(velmor.click("cmdMelodyEnd"));

    // The server killed and started again: the synthesizer's output lost, stopped and
    // replaced by one on the new server, the engine kept.
    velmor.jack().kill(SIGKILL);
    ASSERT_TRUE(waitUntil(
        [&] { return velmor.errorOutput().find("VELMOR lost its sound: ") != std::string::npos; },
        120s))
        << "the loss was not told\n"
        << velmor.errorOutput() << findings(readFile(log));
    ASSERT_TRUE(velmor.jack().restart()) << velmor.jack().log();
    ASSERT_TRUE(waitUntil([&] { return !synthClients(velmor.jack()).empty(); }, 120s))
        << "the synthesizer did not come back\n"
        << velmor.errorOutput() << findings(readFile(log));
    ASSERT_TRUE(velmor.click("cmdla"));
    std::this_thread::sleep_for(1s);

    const ExitRun exit = exitAndTime(velmor, 120s);
    ASSERT_TRUE(exit.box) << "no closing box";
    ASSERT_TRUE(exit.status) << "the program did not end";
    const std::string text = readFile(log);
    EXPECT_EQ(*exit.status, 0) << findings(text);
    EXPECT_NE(text.find("ERROR SUMMARY: 0 errors"), std::string::npos) << "see above";
    std::printf("memcheck with the built-in synthesizer: late cycles: %s\n",
                jackLateCycles(velmor.jack()).c_str());
}

} // namespace
} // namespace velmor::test
