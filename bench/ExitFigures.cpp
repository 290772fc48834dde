// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/ProcStats.h"
#include "bench/Report.h"
#include "tests/e2e/RunningVelmor.h"
#include "tests/support/JackServer.h"

#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::RunningVelmor;

namespace {

// The count the program prints at its exit when notes never reached its synthesizer
// ("VELMOR dropped N notes on the way to its synthesizer"); none printed is none dropped.
double droppedCount(const std::string& said) {
    std::smatch match;
    static const std::regex line("VELMOR dropped ([0-9]+) notes");
    return std::regex_search(said, match, line) ? std::stod(match[1].str()) : 0.0;
}

bool synthUp(RunningVelmor& velmor) {
    for (const std::string& port : velmor.jack().ports().value_or(std::vector<std::string>{}))
        if (port.starts_with("VELMOR:"))
            return true;
    return false;
}

struct ExitRun {
    std::optional<double> ms; // the program's own part of the exit
    std::optional<double> dropped;
};

// A session as a player has it: notes typed on the built-in synthesizer, then E X I T and its
// closing box dismissed. The program's own time is from the click to the box and from the
// Return to the end of the process; the box waiting for the Return is the player's.
ExitRun exitOnce(bool serverGone) {
    ExitRun run;
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    RunningVelmor velmor(launch);
    if (!velmor.ok()) {
        progress("  the program did not come up: " + velmor.failure());
        return run;
    }
    velmor.type("a");
    if (!test::waitUntil([&] { return synthUp(velmor); }, 20s)) {
        progress("  the built-in synthesizer never came up: " + velmor.errorOutput());
        return run;
    }
    velmor.type("awsedftgyhjikolp");
    std::this_thread::sleep_for(500ms);
    if (serverGone) {
        velmor.jack().kill(SIGKILL);
        std::this_thread::sleep_for(1s);
    }
    const std::int64_t click = steadyNowNs();
    if (!velmor.click("cmdexit"))
        return run;
    const auto box = velmor.waitForBox(10s);
    const std::int64_t shown = steadyNowNs();
    if (!box || !velmor.dismiss(*box)) {
        progress("  no closing box");
        return run;
    }
    const std::int64_t dismissed = steadyNowNs();
    if (!velmor.waitForExit(10s)) {
        progress("  the program did not end within 10 s of the box");
        return run;
    }
    run.ms = static_cast<double>((shown - click) + (steadyNowNs() - dismissed)) / 1e6;
    if (!serverGone)
        run.dropped = droppedCount(velmor.errorOutput());
    return run;
}

} // namespace

void exitFigures() {
    const int runs = plan.soundReadyCold + 2;
    progress("exit: E X I T on the built-in synthesizer, once with its JACK server up, " +
             std::to_string(runs) + " times with it killed");
    const ExitRun up = exitOnce(false);
    report("sound_exit_jack_up", up.ms, "ms");
    report("sound_dropped_program_jack", up.dropped, "messages");
    std::vector<double> gone;
    for (int i = 0; i < runs; ++i)
        if (const auto ms = exitOnce(true).ms)
            gone.push_back(*ms);
    reportSpread("sound_exit_server_gone_program_jack", gone, "ms");
}

} // namespace velmor::bench
