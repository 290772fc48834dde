// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Floods of typing and clicking while the peer lives: every character and every click gives
// exactly one note-on at the peer, in order, and the window still answers afterwards.
#include "tests/support/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The keyboard map as a player knows it: character and the MIDI note it plays.
constexpr std::pair<char, int> kTyped[] = {
    {'1', 60}, {'2', 62}, {'3', 64}, {'4', 65}, {'5', 67}, {'6', 69}, {'7', 71},  {'8', 72},
    {'9', 74}, {'0', 76}, {'a', 55}, {'w', 56}, {'s', 57}, {'e', 58}, {'d', 59},  {'f', 60},
    {'t', 61}, {'g', 62}, {'y', 63}, {'h', 64}, {'j', 65}, {'i', 66}, {'k', 67},  {'o', 68},
    {'l', 69}, {'p', 70}, {';', 71}, {':', 72}, {'[', 73}, {']', 74}, {'\\', 75}, {'/', 76},
};

// Note keys spread over the keyboard, white and black, and the notes they play.
constexpr std::pair<const char*, int> kClicked[] = {
    {"cmddo1", 48}, {"cmdre1h", 51}, {"cmdfa", 65}, {"cmdsolh", 68},
    {"cmddo2", 72}, {"cmdsi2", 83},  {"cmddo", 60}, {"cmddoh", 61},
};

// The program against a server with 21 ms periods: at the default 5 ms, the scheduling delays
// of a loaded machine (a parallel test run) make late cycles, and the server loses the events
// of a late cycle. The output still takes 32 events a cycle, 1500 a second.
RunningVelmor::Launch floodLaunch() {
    RunningVelmor::Launch launch;
    launch.jackPeriod = 1024;
    return launch;
}

// A fixed pseudo-random walk over `n` choices with no choice twice in a row (two clicks on
// one key in quick succession would be a double click).
std::vector<std::size_t> walk(std::size_t length, std::size_t n) {
    std::vector<std::size_t> picks;
    std::uint32_t state = 12345;
    while (picks.size() < length) {
        state = state * 1664525u + 1013904223u;
        const std::size_t pick = (state >> 16) % n;
        if (picks.empty() || pick != picks.back())
            picks.push_back(pick);
    }
    return picks;
}

// The mark clicked after a flood, F#2, a note no flood plays: the window's thread handles
// input in order, so once its note-on is at the peer, everything the flood played is too.
constexpr const char* kMarkKey = "cmdfa1h";
constexpr int kMarkNote = 54;

struct FloodResult {
    Millis input{};         // xdotool's run
    Millis drain{};         // from xdotool's return to the last note at the peer
    std::vector<int> notes; // before the mark
    bool marked = false;    // the mark's note came
};

// Runs one xdotool command line against the program's display and collects the notes.
FloodResult flood(RunningVelmor& velmor, const std::vector<std::string>& args,
                  std::size_t expected) {
    FloodResult result;
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = Clock::now();
    const auto run = runProgram(argv, {{"DISPLAY", velmor.display().display()}}, 280s);
    const auto returned = Clock::now();
    result.input = returned - start;
    EXPECT_TRUE(run && run->status == 0) << (run ? run->err : "xdotool did not finish");
    // Until all have come, or none has come for a while.
    std::size_t seen = 0;
    auto lastNews = Clock::now();
    waitUntil(
        [&] {
            const std::size_t now = velmor.dump()->events().size();
            if (now != seen) {
                seen = now;
                lastNews = Clock::now();
            }
            return now >= expected || Clock::now() - lastNews > 5s;
        },
        240s);
    result.drain = lastNews - returned;
    EXPECT_TRUE(velmor.click(kMarkKey));
    waitUntil(
        [&] {
            result.notes = noteOns(velmor.dump()->events(), 1);
            const auto mark = std::find(result.notes.begin(), result.notes.end(), kMarkNote);
            result.marked = mark != result.notes.end();
            result.notes.erase(mark, result.notes.end());
            return result.marked;
        },
        10s);
    return result;
}

// Where two note lists first differ, and whether the server saw late cycles, which lose
// events between the program and the peer, for the failure message.
std::string firstDifference(const std::vector<int>& got, const std::vector<int>& expected,
                            const JackServer& server) {
    const std::string xruns = "; late cycles at the server: " + jackLateCycles(server);
    const std::size_t n = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != expected[i])
            return "first difference at " + std::to_string(i) + ": got " + std::to_string(got[i]) +
                   ", expected " + std::to_string(expected[i]) + xruns;
    return "the first " + std::to_string(n) + " agree" + xruns;
}

// After the flood the window still answers, and the shutdown still runs.
void stillAnswers(RunningVelmor& velmor) {
    ASSERT_TRUE(clickUntilRepainted(velmor, "optSharp", 10s)) << "no repaint after a click";
    const ExitRun exit = exitAndTime(velmor, 10s);
    ASSERT_TRUE(exit.box) << "no closing box";
    ASSERT_TRUE(exit.status) << "the program did not end";
    EXPECT_EQ(*exit.status, 0) << velmor.errorOutput();
    std::printf("E X I T to closing box %.0f ms, to exit %.0f ms\n", exit.box->count(),
                exit.exit->count());
}

// How many cycles the server reported late (an xrun: a client had not finished in time).
std::size_t lateCycles(const JackServer& server) {
    const std::string log = server.log();
    std::size_t count = 0;
    for (std::size_t at = log.find("XRun: client = "); at != std::string::npos;
         at = log.find("XRun: client = ", at + 1))
        ++count;
    return count;
}

// Whether `got` is `expected` with some notes left out, the rest in order.
bool inOrderWithin(const std::vector<int>& got, const std::vector<int>& expected) {
    std::size_t next = 0;
    for (int note : got) {
        while (next < expected.size() && expected[next] != note)
            ++next;
        if (next == expected.size())
            return false;
        ++next;
    }
    return true;
}

// The flood's notes are the expected ones, one each and in order, and the window still
// answers; the input's duration is recorded as `property`. The program loses nothing; the
// server does, in a cycle it reports late (on a loaded machine the dummy driver does not wait
// for a late client): the peer then misses what that cycle carried, at most the 32 events the
// output hands over in one. With late cycles, what arrived is the expected notes in order less
// at most that many, nothing added, doubled or moved.
void expectOneNoteEach(RunningVelmor& velmor, const FloodResult& result,
                       const std::vector<int>& expected, const char* what, const char* property) {
    std::printf("%zu %s in %.0f ms; the last note arrived %.0f ms later\n", expected.size(), what,
                result.input.count(), result.drain.count());
    ::testing::Test::RecordProperty(property, static_cast<int>(result.input.count()));
    const std::size_t late = lateCycles(velmor.jack());
    if (late == 0) {
        ASSERT_TRUE(result.marked) << "the mark did not come";
        ASSERT_EQ(result.notes.size(), expected.size())
            << firstDifference(result.notes, expected, velmor.jack());
        EXPECT_EQ(result.notes, expected) << firstDifference(result.notes, expected, velmor.jack());
    } else {
        constexpr std::size_t kPerCycle = 32;
        std::printf("%zu late cycles at the server: %zu notes lost there\n", late,
                    expected.size() - std::min(expected.size(), result.notes.size()));
        ASSERT_LE(result.notes.size(), expected.size())
            << firstDifference(result.notes, expected, velmor.jack());
        EXPECT_LE(expected.size() - result.notes.size(), late * kPerCycle)
            << firstDifference(result.notes, expected, velmor.jack());
        EXPECT_TRUE(inOrderWithin(result.notes, expected))
            << "a note added, doubled or out of order; "
            << firstDifference(result.notes, expected, velmor.jack());
    }
    stillAnswers(velmor);
}

TEST(Flood, TenThousandTypedCharactersPlayOneNoteEachInOrder) {
    constexpr std::size_t kCount = 10'000;
    RunningVelmor velmor(floodLaunch());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    std::string text;
    std::vector<int> expected;
    for (std::size_t pick : walk(kCount, std::size(kTyped))) {
        text += kTyped[pick].first;
        expected.push_back(kTyped[pick].second);
    }
    ASSERT_TRUE(velmor.xdo().focus(velmor.window()));
    const FloodResult result = flood(velmor, {"type", "--delay", "0", "--", text}, kCount);
    expectOneNoteEach(velmor, result, expected, "typed characters", "type_ms");
}

TEST(Flood, FiveThousandKeyClicksPlayOneNoteEachInOrder) {
    constexpr std::size_t kCount = 5'000;
    RunningVelmor velmor(floodLaunch());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    std::vector<std::string> args;
    std::vector<int> expected;
    for (std::size_t pick : walk(kCount, std::size(kClicked))) {
        const auto centre = controlCentre(kClicked[pick].first);
        ASSERT_TRUE(centre) << kClicked[pick].first;
        // Press and release without xdotool's pause inside "click".
        for (const std::string& word :
             {std::string("mousemove"), std::to_string(velmor.screenX(centre->first)),
              std::to_string(velmor.screenY(centre->second)), std::string("mousedown"),
              std::string("1"), std::string("mouseup"), std::string("1")})
            args.push_back(word);
        expected.push_back(kClicked[pick].second);
    }
    const FloodResult result = flood(velmor, args, kCount);
    expectOneNoteEach(velmor, result, expected, "key clicks", "click_ms");
}

} // namespace
} // namespace velmor::test
