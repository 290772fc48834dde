// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The supervisor's decisions, without any output or server: one row per situation it meets.
#include "sound/builtin/synth/Supervision.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace velmor::synth
