// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/RealTime.h"
#include "bench/Report.h"
#include "tests/support/JackClock.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RunningVelmor.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::RunningVelmor;

namespace {

bool synthListed(const test::JackServer& jack) {
    for (const std::string& port : jack.ports().value_or(std::vector<std::string>{}))
        if (port.starts_with("VELMOR:"))
            return true;
    return false;
}

struct ExitTime {
    std::optional<double> ms; // the program's own part of the exit
};

// A session as a player has it: notes typed on the built-in synthesizer, then E X I T and its
// closing box dismissed. The program's own time is from the click to the box and from the
// Return to the end of the process; the box waiting for the Return is the player's.
ExitTime exitOnce(bool serverGone) {
    ExitTime run;
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    RunningVelmor velmor(launch);
    if (!velmor.ok()) {
        progress("  the program did not come up: " + velmor.failure());
        return run;
    }
    velmor.type("a");
    if (!test::waitUntil([&] { return synthListed(velmor.jack()); }, 20s)) {
        progress("  the built-in synthesizer never came up: " + velmor.errorOutput());
        return run;
    }
    velmor.type("awsedftgyhjikolp");
    std::this_thread::sleep_for(500ms);
    if (serverGone) {
        velmor.jack().kill(SIGKILL);
        std::this_thread::sleep_for(1s);
    }
    run.ms = exitThroughTheBox(velmor);
    return run;
}

// The most a loading synthesizer replays once it is ready: the newest 2048 of the last second
// (sound/builtin/BuiltinSynth.cpp); the queue to its audio thread holds 4096.
constexpr int kMaxReplay = 2048;
constexpr int kQueue = 4096;

// The benchmark's build on the built-in synthesizer given `count` keys' notes at once, while
// its synthesizer loads or once it plays; then ended, its exit line and status read. The
// flood's parts: sent, dropped (the exit line's count; none without the line), status, and the
// range the count must fall in, least and most.
void floodOnce(const test::Xvfb& xvfb, Figure flood, int count, bool whileLoading) {
    report(flood, count, Part::sent);
    // Real-time where allowed, as the sound's server: a clock client that falls behind a
    // loaded machine's cycles is dropped by the server, and the flood's frames with it.
    test::JackServer jack(kJackRate, kJackPeriod, std::nullopt, 2, realTimeHere().allowed);
    JackClock clock(jack.name());
    if (!jack.ok() || !clock.ok()) {
        progress("  JACK or its clock did not start: " + jack.log());
        return;
    }
    BenchProgram program(xvfb, jack);
    if (!program.waitFor("ready", 20s)) {
        progress("  the program did not come up: " + program.errors());
        return;
    }
    if (!whileLoading && !test::waitUntil([&] { return synthListed(jack); }, 20s)) {
        progress("  the built-in synthesizer never came up: " + program.errors());
        return;
    }
    if (!whileLoading)
        std::this_thread::sleep_for(1s);
    program.send("flood " + std::to_string(count));
    if (!program.waitFor("flood", 30s)) {
        progress("  the flood did not end: " + program.errors());
        return;
    }
    std::vector<std::int64_t> sentNs;
    {
        std::istringstream in(test::readFile(program.dir() + "/flood"));
        for (std::int64_t ns = 0; in >> ns;)
            sentNs.push_back(ns);
    }
    if (sentNs.empty()) {
        progress("  the flood wrote no moments");
        return;
    }
    if (whileLoading) {
        if (synthListed(jack))
            progress("  the synthesizer was up by the flood's end: it may not have been loading");
        report(flood, count - kMaxReplay, Part::least);
        report(flood, count - kMaxReplay, Part::most);
    } else {
        // What left the queue while the flood went on: at most what came in the cycles before
        // the flood's last.
        int earlier = 0;
        const auto last = clock.steadyNsToFrame(sentNs.back());
        if (!last) {
            progress("  the flood's frames are not known (the clock has " +
                     std::to_string(clock.cycles().size()) + " cycles): not measured");
            return;
        }
        const auto period = static_cast<std::uint32_t>(kJackPeriod);
        for (const std::int64_t ns : sentNs)
            if (const auto frame = clock.steadyNsToFrame(ns))
                earlier += *frame / period < *last / period ? 1 : 0;
        report(flood, std::max(0, count - kQueue - earlier), Part::least);
        report(flood, count - kQueue, Part::most);
    }
    report(flood, static_cast<double>(sentNs.back() - sentNs.front()) / 1e6, Part::took);
    // Played out, then ended as the player's session would end, its count said at the exit.
    if (!test::waitUntil([&] { return synthListed(jack); }, 20s))
        progress("  the built-in synthesizer never came up: " + program.errors());
    std::this_thread::sleep_for(1s);
    program.send("quit");
    const auto status = program.waitFor("quit", 30s) ? program.wait(30s) : std::nullopt;
    if (!status) {
        progress("  the program did not end: " + program.errors());
        return;
    }
    report(flood, *status, Part::status);
    const auto dropped = droppedCount(program.errors());
    if (!dropped)
        progress("  no exit line: " + program.errors());
    report(flood, dropped, Part::dropped);
}

} // namespace

void exitFigures(const test::Xvfb& xvfb) {
    progress("flood: the benchmark's build on the built-in synthesizer, 10,000 keys at once");
    floodOnce(xvfb, Figure::sound_flood_program_jack, 10'000, false);
    progress("flood: the same, 5,000 keys while its synthesizer loads");
    floodOnce(xvfb, Figure::sound_flood_loading_jack, 5'000, true);
    const int runs = plan.soundReadyCold + 2;
    progress("exit: E X I T on the built-in synthesizer, once with its JACK server up, " +
             std::to_string(runs) + " times with it killed");
    const ExitTime up = exitOnce(false);
    report(Figure::sound_exit_jack_up, up.ms);
    std::vector<double> gone;
    for (int i = 0; i < runs; ++i)
        if (const auto ms = exitOnce(true).ms)
            gone.push_back(*ms);
    reportSpread(Figure::sound_exit_server_gone_program_jack, gone);
}

} // namespace velmor::bench
