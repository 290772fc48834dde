// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/ProcStats.h"
#include "tests/support/Process.h"
#include "tests/support/Xvfb.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::bench {

using test::Xvfb;

namespace {

// The floor programs print one step error a line, in microseconds.
std::vector<double> millisecondsFrom(const std::string& out) {
    std::vector<double> values;
    std::istringstream in(out);
    double microseconds = 0;
    while (in >> microseconds)
        values.push_back(microseconds / 1000.0);
    return values;
}

} // namespace

void sleepFloor() {
    for (const Tempo& tempo : tempos) {
        progress("floor: bare sleep loop at " + std::to_string(tempo.periodMs) + " ms");
        const double seconds = tempo.floorSeconds;
        const auto result =
            test::runProgram({VELMOR_SLEEP_FLOOR_BINARY, std::to_string(tempo.periodMs * 1000),
                              std::to_string(tempo.steps), std::to_string(seconds)},
                             {},
                             std::chrono::seconds(static_cast<int>(
                                 tempo.steps * tempo.periodMs / 1000 + seconds + 30)));
        if (!result || result->status != 0) {
            progress("  the floor loop failed");
            continue;
        }
        reportSpread(tempo.floor, millisecondsFrom(result->out));
    }
}

// The minimal window with a 1 ms timer restarted at every tick and nothing else: what the
// wakes of a Qt Widgets program alone cost.
void timerFloor(const Xvfb& xvfb, double seconds) {
    progress("floor: the minimal window with a 1 ms timer");
    const auto result =
        test::runProgram({VELMOR_MINIMAL_BINARY, "1", std::to_string(seconds)}, xvfb.env(),
                         std::chrono::seconds(static_cast<int>(seconds + 30)));
    if (!result || result->status != 0) {
        progress("  the timer loop failed");
        return;
    }
    reportSpread(Figure::step_1ms_qt_floor, millisecondsFrom(result->out));
    // The last line: Qt may have said something before it.
    const auto lastLine = result->err.find_last_of('\n', result->err.size() - 2);
    report(Figure::step_1ms_qt_floor_cpu,
           std::atof(result->err.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1)));
}

} // namespace velmor::bench
