// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcStats.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Text.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::RunningVelmor;
using test::TempDir;

namespace {

constexpr const char* kStalled = "VELMOR lost its sound: the JACK server stopped answering";
constexpr const char* kBack = "VELMOR plays again through JACK";
// Louder than this is sound (a piano note at full velocity is around 0.1).
constexpr float kAudible = 1e-3f;
// After the server goes on, how long the capture is watched for what was typed in the stall.
constexpr double kWatchSeconds = 1.5;

double msSince(std::int64_t ns) {
    return static_cast<double>(steadyNowNs() - ns) / 1e6;
}

bool says(const RunningVelmor& velmor, const std::string& start) {
    return test::linesStartingWith(velmor.errorOutput(), start) > 0;
}

RunningVelmor::Launch builtIn(const TempDir& runtime, JackServer* server) {
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    launch.server = server;
    launch.command = {VELMOR_BINARY};
    // Private, so that no PipeWire socket of the machine's comes in.
    launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    return launch;
}

// Started on a stopped server: exec to the window's first frame, each start on the harness's
// display; then, on a display of its own, E X I T while the synthesizer waits for the server.
void startupOnAStoppedServer(test::Xvfb& xvfb, FirstFrame& watcher, int runs) {
    JackServer server(kJackRate, kJackPeriod);
    if (!server.ok()) {
        progress("  the JACK server did not start: " + server.log());
        return;
    }
    server.signal(SIGSTOP);
    std::vector<double> windowMs;
    for (int run = 0; run < runs; ++run) {
        TempDir runtime;
        RunningVelmor velmor(onHarness(xvfb, builtIn(runtime, &server)));
        if (const auto ns = startWatched(velmor, watcher))
            windowMs.push_back(static_cast<double>(*ns) / 1e6);
        else
            progress("  no window within 20 s");
    }
    reportSpread(Figure::hung_startup_window, windowMs);

    std::vector<double> exitMs;
    for (int run = 0; run < runs; ++run) {
        TempDir runtime;
        RunningVelmor velmor(builtIn(runtime, &server));
        if (!velmor.ok()) {
            progress("  the program did not come up: " + velmor.failure());
            continue;
        }
        if (const auto ms = exitThroughTheBox(velmor))
            exitMs.push_back(*ms);
    }
    reportSpread(Figure::hung_exit_opening, exitMs);
    server.signal(SIGCONT);
}

struct StallRun {
    std::optional<double> lineMs;  // SIGSTOP to the stall's line
    std::optional<bool> heardLate; // sound after SIGCONT, before any key typed since
    std::optional<double> exitMs;  // E X I T with the server stopped again
    std::optional<double> dropped; // the exit's count
};

// A playing copy whose server stops: keys typed at once, the line waited for, the server goes
// on, the capture watched for what was typed; the server stopped again and E X I T.
StallRun stallOnce() {
    StallRun run;
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime, nullptr));
    if (!velmor.ok()) {
        progress("  the program did not come up: " + velmor.failure());
        return run;
    }
    test::AudioCapture tap(velmor.jack().name());
    if (!tap.ok() || tap.connect("VELMOR", 20s).empty()) {
        progress("  no capture of the built-in synthesizer");
        return run;
    }
    std::this_thread::sleep_for(500ms);
    const std::int64_t stopped = steadyNowNs();
    velmor.jack().signal(SIGSTOP);
    velmor.type("awsedftg");
    // Looked for every millisecond, so that the figure is the program's to within one.
    while (!says(velmor, kStalled) && msSince(stopped) < 10000)
        std::this_thread::sleep_for(1ms);
    if (says(velmor, kStalled))
        run.lineMs = msSince(stopped);
    else
        progress("  no line for the stall within 10 s: " + velmor.errorOutput());
    std::this_thread::sleep_for(500ms);
    const std::size_t before = tap.size();
    velmor.jack().signal(SIGCONT);
    const auto frames = static_cast<std::size_t>(kWatchSeconds * tap.sampleRate());
    if (test::waitUntil([&] { return says(velmor, kBack) && tap.size() >= before + frames; },
                        10s)) {
        const std::uint32_t from = tap.firstFrame() + static_cast<std::uint32_t>(before);
        const std::vector<float> after =
            tap.samples(from, from + static_cast<std::uint32_t>(frames));
        run.heardLate = std::any_of(after.begin(), after.end(),
                                    [](float sample) { return std::fabs(sample) > kAudible; });
    } else {
        progress("  the sound did not come back: " + velmor.errorOutput());
    }
    velmor.jack().signal(SIGSTOP);
    std::this_thread::sleep_for(1s);
    run.exitMs = exitThroughTheBox(velmor);
    velmor.jack().signal(SIGCONT);
    if (run.exitMs)
        run.dropped = droppedCount(velmor.errorOutput()).value_or(0.0);
    return run;
}

} // namespace

void hungServerFigures(test::Xvfb& xvfb, FirstFrame& watcher) {
    const int runs = plan.soundReadyCold + 2;
    progress("a JACK server that stops answering (SIGSTOP): " + std::to_string(runs) +
             " starts on it, " + std::to_string(runs) +
             " exits while the synthesizer waits for "
             "it, " +
             std::to_string(runs) + " stalls under a playing copy");
    startupOnAStoppedServer(xvfb, watcher, runs);
    std::vector<double> lineMs, exitMs;
    double late = 0, watched = 0, dropped = 0;
    for (int i = 0; i < runs; ++i) {
        const StallRun run = stallOnce();
        if (run.lineMs)
            lineMs.push_back(*run.lineMs);
        if (run.exitMs)
            exitMs.push_back(*run.exitMs);
        if (run.heardLate) {
            ++watched;
            late += *run.heardLate ? 1 : 0;
        }
        dropped += run.dropped.value_or(0);
    }
    reportSpread(Figure::hung_stall_line, lineMs);
    reportSpread(Figure::hung_exit_stalled, exitMs);
    report(Figure::hung_late_runs_watched, watched);
    report(Figure::hung_late_runs_heard, watched > 0 ? std::optional<double>(late) : std::nullopt);
    report(Figure::hung_dropped_late, dropped);
}

} // namespace velmor::bench
