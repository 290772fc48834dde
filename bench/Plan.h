// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "bench/Report.h"

#include <chrono>
#include <string>
#include <vector>

namespace velmor::bench {

// How much of each scenario is measured; --quick takes about a tenth, for trying the harness.
struct Plan {
    int startupRuns = 20;
    int clicks = 1000;
    int typed = 1000;
    std::chrono::seconds idle = std::chrono::seconds(20);
    double timerFloorSeconds = 10;
    int soundNotes = 40;     // key presses whose sound is timed, on each path
    int soundReadyWarm = 10; // starts timed to the first sound, from warm caches
    int soundReadyCold = 3;  // the same after the page cache is dropped
    int soundReturns = 3;    // PipeWire sessions restarted under the playing program (guest)
    int renderRuns = 5;      // renders of the three-minute take, by each renderer
    int soundStorms = 10;    // storms of JACK server stops under two copies
    std::string keep;        // a folder for the program's raw log, or empty
    std::string doc;         // the Markdown file the tables are written into, or empty
    std::string runLine;     // what the tables say of the run: when, where, which parts
    // A Markdown file that gets only the tables whose parts all ran, or empty.
    std::string docMeasured;
    std::vector<std::string> parts; // the parts this run runs
};
inline Plan plan;

// The sound back after its server returns: nothing heard within this long of the return is a
// silent return. The emulated guest's PipeWire session takes seconds to come back, and when
// WirePlumber misses the card, over a minute (pipewire-session.sh announces it again).
constexpr std::chrono::seconds kBackWithinJack{10};
constexpr std::chrono::seconds kBackWithinPipeWire{90};

// The JACK dummy server every host figure is measured on.
constexpr int kJackPeriod = 256;
constexpr int kJackRate = 48000;

struct Tempo {
    const char* name;  // the phase's name in the program's log
    int scrollValue;   // HScroll1 value
    int periodMs;      // the step it gives
    int steps;         // at least this many steps ...
    double minSeconds; // ... and at least this long
    double floorSeconds;
    // Its step error: the bare loop's, the program's at the hand-over and at the JACK peer, and
    // the p99 of what JACK adds to a gap.
    Figure floor, handover, peer, peerGap;
};
// clang-format off
inline Tempo tempos[] = {
    {"step_199ms", 6553, 199, 201, 0, 0, Figure::step_199ms_floor, Figure::step_199ms_handover,
     Figure::step_199ms_peer, Figure::step_199ms_peer_gap_vs_handover_gap_p99},
    {"step_20ms", 656, 20, 500, 0, 0, Figure::step_20ms_floor, Figure::step_20ms_handover,
     Figure::step_20ms_peer, Figure::step_20ms_peer_gap_vs_handover_gap_p99},
    // The CPU figure for 1 ms steps is taken over this run too, hence its 20 s.
    {"step_1ms", 33, 1, 200, 20, 5, Figure::step_1ms_floor, Figure::step_1ms_handover,
     Figure::step_1ms_peer, Figure::step_1ms_peer_gap_vs_handover_gap_p99},
};
// clang-format on

} // namespace velmor::bench
