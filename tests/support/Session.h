// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/RunningVelmor.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmor::test {

using Millis = std::chrono::duration<double, std::milli>;

// Steps of 1 ms: the tempo scroll bar at 50 of 32767, one small change above its minimum
// (anything from 33 to 65 gives 1 ms; below 33 the step is 0 and the timer stops). A click in
// the bar gives it the focus, Home takes it to 0, and a click on its right arrow adds the
// small change. Run it after choosing a style, which moves the bar to the style's preset.
bool setOneMillisecondSteps(RunningVelmor& velmor);

// Waits until the window shows its magenta divider line: it has been drawn.
bool waitForFirstPaint(RunningVelmor& velmor, std::chrono::milliseconds timeout);

// Clicks `control` and waits until the screen under it changes: proof that the event loop
// handles input and repaints. The time from the click to the first changed grab, or nullopt
// if nothing changed within `timeout`.
std::optional<Millis> clickUntilRepainted(RunningVelmor& velmor, const std::string& control,
                                          std::chrono::milliseconds timeout);

// The shutdown through E X I T, timed from the click: when the closing box is first seen,
// when it was dismissed (Return pressed on it), and when the process has ended after that.
struct ExitRun {
    bool clicked = false;
    std::optional<Millis> box;
    std::optional<Millis> dismissed;
    std::optional<Millis> exit;
    std::optional<int> status;
};
ExitRun exitAndTime(RunningVelmor& velmor, std::chrono::milliseconds timeout);

// Resident memory, open descriptors and threads of a running process, from /proc.
struct ProcessLevels {
    long rssKb = -1;
    int fds = -1;
    int threads = -1;
};
std::optional<ProcessLevels> levelsOf(pid_t pid);

// The median distance between consecutive events in milliseconds, at `sampleRate`.
double medianSpacingMs(const std::vector<MidiEvent>& events, int sampleRate);

// The cycles the JACK server found a client late in ("xruns"), by client, e.g.
// "VELMOR 2, midi_dump 1"; "none" if there were none. An event that the program writes in a
// cycle where it is late, or that reaches the peer in a cycle where the peer is late, is
// lost by the server: a loss beside late cycles is not the program's own.
std::string jackLateCycles(const JackServer& server);

// An integer from the environment, or `fallback` when it is unset or not a number.
long envNumber(const char* name, long fallback);

} // namespace velmor::test
