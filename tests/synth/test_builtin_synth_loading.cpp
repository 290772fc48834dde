// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The built-in synthesizer's loading, without a module or a server: one row per phase and
// event that does something, and every other pair leaving the phase as it is.
#include "sound/builtin/BuiltinSynthLoading.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmor {
namespace {

constexpr std::array kPhases = {LoadPhase::Waiting, LoadPhase::Loading, LoadPhase::Ready,
                                LoadPhase::Failed, LoadPhase::Closed};
constexpr std::array kEvents = {LoadEvent::Start, LoadEvent::Send, LoadEvent::Loaded,
                                LoadEvent::Failed, LoadEvent::Close};

struct Row {
    const char* what;
    LoadPhase phase;
    LoadEvent event;
    LoadStep step;
};

constexpr Row kRows[] = {
    {"the window shows: the loading begins",
     LoadPhase::Waiting,
     LoadEvent::Start,
     {LoadPhase::Loading, LoadAction::Begin}},
    {"a note before the window shows: the loading begins, the note kept",
     LoadPhase::Waiting,
     LoadEvent::Send,
     {LoadPhase::Loading, LoadAction::BeginAndKeep}},
    {"a note while loading: kept",
     LoadPhase::Loading,
     LoadEvent::Send,
     {LoadPhase::Loading, LoadAction::Keep}},
    {"loaded: what was kept plays",
     LoadPhase::Loading,
     LoadEvent::Loaded,
     {LoadPhase::Ready, LoadAction::Replay}},
    {"the loading failed: told, what was kept forgotten",
     LoadPhase::Loading,
     LoadEvent::Failed,
     {LoadPhase::Failed, LoadAction::Fail}},
    {"a note once ready: played",
     LoadPhase::Ready,
     LoadEvent::Send,
     {LoadPhase::Ready, LoadAction::Play}},
    {"loaded after the close: the synthesizer made is closed",
     LoadPhase::Closed,
     LoadEvent::Loaded,
     {LoadPhase::Closed, LoadAction::Abandon}},
};

bool listed(LoadPhase phase, LoadEvent event) {
    for (const Row& row : kRows)
        if (row.phase == phase && row.event == event)
            return true;
    return false;
}

TEST(BuiltinSynthLoading, EachPhaseAndEventGivesItsPhaseAndAction) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(loadStep(row.phase, row.event), row.step);
    }
    // The rest: a close closes from any phase; anything else changes nothing (a note after a
    // failed start or a close is lost, a failure after the close is told to no one, a second
    // start is no second loading).
    for (const LoadPhase phase : kPhases)
        for (const LoadEvent event : kEvents) {
            if (listed(phase, event))
                continue;
            SCOPED_TRACE("phase " + std::to_string(static_cast<int>(phase)) + ", event " +
                         std::to_string(static_cast<int>(event)));
            const LoadStep expected = event == LoadEvent::Close
                                          ? LoadStep{LoadPhase::Closed, LoadAction::Close}
                                          : LoadStep{phase, LoadAction::None};
            EXPECT_EQ(loadStep(phase, event), expected);
        }
}

} // namespace
} // namespace velmor
