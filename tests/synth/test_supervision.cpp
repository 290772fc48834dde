// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The supervisor's decisions, without any output or server, on virtual time: one row per
// situation it meets.
#include "sound/builtin/synth/Supervision.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmor::synth {
namespace {

const char* nameOf(Phase phase) {
    switch (phase) {
    case Phase::Lost:
        return "Lost";
    case Phase::Starting:
        return "Starting";
    case Phase::Playing:
        return "Playing";
    case Phase::Stalled:
        return "Stalled";
    }
    return "?";
}

struct Row {
    const char* what;
    Look look;
    Step step;
};

TEST(Supervision, EachSituationGivesItsStateActionAndLine) {
    const auto look = [](Phase phase, bool alive, bool cycled, bool stalled, bool higher,
                         bool toldLost) {
        return Look{phase, alive, cycled, stalled, higher, toldLost};
    };
    const Row rows[] = {
        {"nothing plays: look for an output",
         look(Phase::Lost, false, false, false, false, true),
         {Phase::Lost, Action::Search}},
        {"the first cycle of an output found after a loss: the return is told",
         look(Phase::Starting, true, true, false, false, true),
         {Phase::Playing, Action::Wait, Say::Held}},
        {"started, no cycle yet: nothing is told",
         look(Phase::Starting, true, false, false, false, true),
         {Phase::Starting, Action::Wait}},
        {"a plain device whose first write fails, after a loss: retried without a word",
         look(Phase::Starting, false, false, false, false, true),
         {Phase::Lost, Action::Drop}},
        {"the first output at start goes before its first cycle: the loss is told once",
         look(Phase::Starting, false, false, false, false, false),
         {Phase::Lost, Action::Drop, Say::Lost}},
        {"an output that never cycles (a server stopped while it opened): given up",
         look(Phase::Starting, true, false, true, false, true),
         {Phase::Lost, Action::Drop}},
        {"playing and cycling",
         look(Phase::Playing, true, true, false, false, false),
         {Phase::Playing, Action::Wait}},
        {"the server went (killed, stopped cleanly)",
         look(Phase::Playing, false, false, false, false, false),
         {Phase::Lost, Action::Drop, Say::Lost}},
        {"the server stopped answering (SIGSTOP, stuck in its driver): told, left open",
         look(Phase::Playing, true, false, true, false, false),
         {Phase::Stalled, Action::Hold, Say::Stalled}},
        {"a stall outranks a server above that answers",
         look(Phase::Playing, true, false, true, true, false),
         {Phase::Stalled, Action::Hold, Say::Stalled}},
        {"a server ranked higher answers: move up",
         look(Phase::Playing, true, true, false, true, false),
         {Phase::Playing, Action::Climb}},
        {"still stalled: the others are looked for, nothing more told",
         look(Phase::Stalled, true, false, true, false, true),
         {Phase::Stalled, Action::Hold}},
        {"the stalled server goes on: its output plays on, the return told",
         look(Phase::Stalled, true, true, false, false, true),
         {Phase::Playing, Action::Wait, Say::Held}},
        {"the stalled server is killed: the output stops, the loss was told already",
         look(Phase::Stalled, false, false, true, false, true),
         {Phase::Lost, Action::Drop}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Step step = decide(row.look);
        EXPECT_EQ(nameOf(step.phase), std::string(nameOf(row.step.phase)));
        EXPECT_EQ(static_cast<int>(step.action), static_cast<int>(row.step.action));
        EXPECT_EQ(static_cast<int>(step.say), static_cast<int>(row.step.say));
    }
}

using namespace std::chrono_literals;

// Two sound servers (with presence checks) above a plain device, as JACK, PipeWire and ALSA's
// default device are.
constexpr std::size_t kFirstServer = 0, kSecondServer = 1, kPlain = 2, kNone = 3;
constexpr Watch kTimes{100ms, 500ms, 10s, 5s, 500ms};
const Clock::time_point kStart = Clock::time_point{} + 1h;

Supervisor threeOutputs() {
    return Supervisor({true, true, false}, kTimes);
}

// The outputs `search` tries at `now`, in order.
std::vector<std::size_t> tries(const Supervisor& supervisor, const Search& search,
                               Clock::time_point now) {
    std::vector<std::size_t> tried;
    for (std::size_t index = supervisor.nextToTry(search, 0, now); index != kNone;
         index = supervisor.nextToTry(search, index + 1, now))
        tried.push_back(index);
    return tried;
}

Look seen(bool alive, bool cycled, bool stalled = false) {
    Look look;
    look.alive = alive;
    look.cycled = cycled;
    look.stalled = stalled;
    return look;
}

// outputs[index] installed at open and playing.
void playingThrough(Supervisor& supervisor, std::size_t index) {
    supervisor.opened(true, kStart);
    if (index != kFirstServer)
        supervisor.installed(index, kFirstServer);
    supervisor.look(seen(true, true), index, kNone, kStart);
    ASSERT_EQ(supervisor.phase(), Phase::Playing);
}

struct SearchRow {
    const char* what;
    // What happened before, from kStart on; the look the search follows, and its time.
    std::function<void(Supervisor&)> before;
    Look look;
    std::size_t playing;
    Clock::duration at;
    Search search;
    std::vector<std::size_t> tries;
};

TEST(Supervisor, EachLossSearchesTheOutputsItShould) {
    const auto serverAwaited = [](Supervisor& supervisor) {
        supervisor.failedAtOpen(kFirstServer, false);
        supervisor.failedAtOpen(kSecondServer, true);
        supervisor.opened(false, kStart);
    };
    const SearchRow rows[] = {
        {"nothing answered at open: every output, in order",
         [](Supervisor& supervisor) { supervisor.opened(false, kStart); },
         seen(false, false),
         kFirstServer,
         100ms,
         {false, kNone, kNone},
         {0, 1, 2}},
        {"at open the session's server did not answer, though expected: only servers",
         serverAwaited,
         seen(false, false),
         kFirstServer,
         9999ms,
         {true, kNone, kNone},
         {0, 1}},
        {"the awaited server still away past the grace: the plain device too",
         serverAwaited,
         seen(false, false),
         kFirstServer,
         10s,
         {false, kNone, kNone},
         {0, 1, 2}},
        {"a server's output goes: only servers for the grace, its own among them",
         [](Supervisor& supervisor) { playingThrough(supervisor, kSecondServer); },
         seen(false, false),
         kSecondServer,
         1s,
         {true, kNone, kNone},
         {0, 1}},
        {"the plain device goes: every output",
         [](Supervisor& supervisor) { playingThrough(supervisor, kPlain); },
         seen(false, false),
         kPlain,
         1s,
         {false, kNone, kNone},
         {0, 1, 2}},
        {"a server stops answering: servers but its own, which answers by cycling",
         [](Supervisor& supervisor) { playingThrough(supervisor, kFirstServer); },
         seen(true, false, true),
         kFirstServer,
         1s,
         {true, kFirstServer, kNone},
         {1}},
        {"a failed try waits Watch::retry",
         [](Supervisor& supervisor) {
             supervisor.opened(false, kStart);
             supervisor.tried(kSecondServer, false, kStart);
         },
         seen(false, false),
         kFirstServer,
         499ms,
         {false, kNone, kNone},
         {0, 2}},
        {"past Watch::retry it is tried again",
         [](Supervisor& supervisor) {
             supervisor.opened(false, kStart);
             supervisor.tried(kSecondServer, false, kStart);
         },
         seen(false, false),
         kFirstServer,
         500ms,
         {false, kNone, kNone},
         {0, 1, 2}},
        {"a plain device, lost, is not opened again before Watch::retry: it has no presence check",
         [](Supervisor& supervisor) {
             supervisor.opened(false, kStart);
             supervisor.tried(kPlain, true, kStart);
             supervisor.installed(kPlain, kFirstServer);
             supervisor.look(seen(true, true), kPlain, kNone, kStart);
         },
         seen(false, false),
         kPlain,
         100ms,
         {false, kNone, kNone},
         {0, 1}},
        {"a server that started and went is asked again at once",
         [](Supervisor& supervisor) {
             supervisor.opened(false, kStart);
             supervisor.tried(kFirstServer, true, kStart);
             supervisor.installed(kFirstServer, kFirstServer);
             supervisor.look(seen(true, true), kFirstServer, kNone, kStart);
         },
         seen(false, false),
         kFirstServer,
         100ms,
         {true, kNone, kNone},
         {0, 1}},
    };
    for (const SearchRow& row : rows) {
        SCOPED_TRACE(row.what);
        Supervisor supervisor = threeOutputs();
        row.before(supervisor);
        const Plan plan = supervisor.look(row.look, row.playing, kNone, kStart + row.at);
        EXPECT_EQ(plan.search, row.search);
        EXPECT_EQ(tries(supervisor, plan.search, kStart + row.at), row.tries);
    }
}

TEST(Supervisor, AtOpenAnExpectedServerKeepsThePlainDeviceWaiting) {
    Supervisor supervisor = threeOutputs();
    EXPECT_TRUE(supervisor.triesAtOpen(kFirstServer));
    supervisor.failedAtOpen(kFirstServer, false); // not expected: nothing awaited
    EXPECT_TRUE(supervisor.triesAtOpen(kPlain));
    supervisor.failedAtOpen(kSecondServer, true);
    EXPECT_EQ(supervisor.awaited(), kSecondServer);
    EXPECT_FALSE(supervisor.triesAtOpen(kPlain));
    supervisor.opened(false, kStart);
    EXPECT_EQ(supervisor.phase(), Phase::Lost);
}

// A server above the plain device answers but fails to start: each failed move up waits twice
// as long as the one before, up to 16 times Watch::climbRetry; one that works resets it.
TEST(Supervisor, AFailedMoveUpWaitsLongerEachTime) {
    Supervisor supervisor = threeOutputs();
    playingThrough(supervisor, kPlain);
    EXPECT_TRUE(supervisor.asksAbove(seen(true, true)));
    EXPECT_FALSE(supervisor.asksAbove(seen(true, false, true)));
    EXPECT_FALSE(supervisor.asksAbove(seen(false, false)));
    EXPECT_EQ(tries(supervisor, supervisor.climbSearch(kPlain), kStart),
              (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(tries(supervisor, supervisor.climbSearch(kSecondServer), kStart),
              (std::vector<std::size_t>{0}));

    Clock::time_point now = kStart;
    const Clock::duration waits[] = {5s, 10s, 20s, 40s, 80s, 80s};
    for (const Clock::duration wait : waits) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        const Plan plan = supervisor.look(seen(true, true), kPlain, kFirstServer, now);
        ASSERT_EQ(plan.step.action, Action::Climb);
        EXPECT_EQ(plan.climbTo, kFirstServer);
        supervisor.climbed(plan, false, now);
        EXPECT_EQ(tries(supervisor, supervisor.climbSearch(kPlain), now + wait - 1ms),
                  (std::vector<std::size_t>{1}));
        EXPECT_EQ(tries(supervisor, supervisor.climbSearch(kPlain), now + wait),
                  (std::vector<std::size_t>{0, 1}));
        // The plain device comes back quietly: the sound was never lost.
        EXPECT_EQ(supervisor.installed(kPlain, kPlain), Back::Quiet);
        supervisor.look(seen(true, true), kPlain, kNone, now);
        now += wait;
    }
    const Plan plan = supervisor.look(seen(true, true), kPlain, kFirstServer, now);
    supervisor.climbed(plan, true, now);
    EXPECT_EQ(supervisor.installed(kFirstServer, kPlain), Back::Now);
    supervisor.look(seen(true, true), kFirstServer, kNone, now);
    playingThrough(supervisor, kPlain);
    const Plan again = supervisor.look(seen(true, true), kPlain, kFirstServer, now);
    supervisor.climbed(again, false, now);
    EXPECT_EQ(tries(supervisor, supervisor.climbSearch(kPlain), now + 5s),
              (std::vector<std::size_t>{0, 1}));
}

struct BackRow {
    const char* what;
    std::function<void(Supervisor&)> before;
    std::size_t installed;
    std::size_t was;
    Back back;
};

// What the first cycle of the output installed tells, and the loss a failed move up tells.
TEST(Supervisor, TheLineHeldForTheOutputInstalledSaysWhatHappened) {
    const BackRow rows[] = {
        {"nothing answered at open: the first output plays again",
         [](Supervisor& supervisor) { supervisor.opened(false, kStart); }, kPlain, kFirstServer,
         Back::Again},
        {"a server went: the one found plays again",
         [](Supervisor& supervisor) {
             playingThrough(supervisor, kFirstServer);
             supervisor.look(seen(false, false), kFirstServer, kNone, kStart);
         },
         kSecondServer, kFirstServer, Back::Again},
        {"a move up: another output now plays",
         [](Supervisor& supervisor) {
             playingThrough(supervisor, kPlain);
             supervisor.look(seen(true, true), kPlain, kFirstServer, kStart);
         },
         kFirstServer, kPlain, Back::Now},
        {"a move up that failed, the output before started again: nothing",
         [](Supervisor& supervisor) {
             playingThrough(supervisor, kPlain);
             supervisor.look(seen(true, true), kPlain, kFirstServer, kStart);
         },
         kPlain, kPlain, Back::Quiet},
        {"a move up that found nothing: the sound lost, whatever comes plays again",
         [](Supervisor& supervisor) {
             playingThrough(supervisor, kPlain);
             const Plan plan = supervisor.look(seen(true, true), kPlain, kFirstServer, kStart);
             EXPECT_EQ(supervisor.noneFound(plan), Say::MoveFailed);
             EXPECT_EQ(supervisor.phase(), Phase::Lost);
         },
         kPlain, kPlain, Back::Again},
        {"a loss told before a search finds nothing: nothing more is told",
         [](Supervisor& supervisor) {
             playingThrough(supervisor, kFirstServer);
             const Plan plan = supervisor.look(seen(false, false), kFirstServer, kNone, kStart);
             EXPECT_EQ(supervisor.noneFound(plan), Say::Nothing);
         },
         kFirstServer, kFirstServer, Back::Again},
    };
    for (const BackRow& row : rows) {
        SCOPED_TRACE(row.what);
        Supervisor supervisor = threeOutputs();
        row.before(supervisor);
        EXPECT_EQ(supervisor.installed(row.installed, row.was), row.back);
        EXPECT_EQ(supervisor.phase(), Phase::Starting);
    }
}

TEST(Supervisor, AnOutputStallsAfterItsFloorOrSomeOfItsLongestPauses) {
    struct Row {
        const char* what;
        Phase phase;
        Clock::duration longestGap;
        Clock::duration floor;
        Clock::duration bound;
    };
    const Row rows[] = {
        {"cycling steadily: the floor", Phase::Playing, 10ms, 500ms, 500ms},
        {"a slow machine's pauses: four of the longest", Phase::Playing, 200ms, 500ms, 800ms},
        {"long pauses: at most 1.5 s past the floor", Phase::Playing, 1s, 500ms, 2s},
        {"a plain device's own floor", Phase::Playing, 0ms, 5s, 5s},
        {"before its first cycle: at least 2 s", Phase::Starting, 0ms, 500ms, 2s},
        {"before its first cycle, a longer floor", Phase::Starting, 0ms, 5s, 5s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(stallBound(row.phase, row.longestGap, row.floor), row.bound);
    }
}

} // namespace
} // namespace velmor::synth
