// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The scripted run of the benchmark's build of the program (ProgramRun), with its memory and
// its CPU split by thread on the way.

#include "bench/Figures.h"
#include "bench/Plan.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/JackClock.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Text.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::MidiDump;
using test::ProcSample;
using test::readFile;
using test::ThreadDelta;
using test::Xdo;
using test::Xvfb;

namespace {

std::size_t noteOnCount(const MidiDump& dump) {
    const auto events = dump.events();
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [](const test::MidiEvent& e) { return isNoteOn(e); }));
}

// A child process of the harness by its name (the MIDI peer, for its memory), or 0.
pid_t childNamed(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string stat = readFile(entry.path().string() + "/stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            stat.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == getpid())
            return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    }
    return 0;
}

CpuSplit cpuSplit(const ProcSample& before, const ProcSample& after, int pid) {
    CpuSplit split;
    const double wallNs = static_cast<double>(after.steadyNs - before.steadyNs);
    const auto deltas = test::threadDeltas(before, after, pid);
    // libjack's process thread wakes once a server cycle; no other thread of the program does
    // so often while it is idle. It is the busiest waker after the GUI thread.
    const ThreadDelta* jack = nullptr;
    for (const ThreadDelta& d : deltas)
        if (d.tid != pid && (!jack || d.wakes > jack->wakes))
            jack = &d;
    const double tickNs = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const ThreadDelta& d : deltas) {
        const double share = 100.0 * static_cast<double>(d.runNs) / wallNs;
        split.total += share;
        split.ticks += 100.0 * static_cast<double>(d.ticks) * tickNs / wallNs;
        if (d.tid == pid) {
            split.main += share;
            split.mainWakes += static_cast<double>(d.wakes);
        } else if (&d == jack) {
            split.jack += share;
            split.jackWakes += static_cast<double>(d.wakes);
        } else {
            split.others += share;
        }
        progress("  thread " + std::to_string(d.tid) + " " + d.comm + ": " + number(share) +
                 " % of a core, " + std::to_string(d.wakes) + " wakes" +
                 (&d == jack ? " (libjack's process thread)" : "") +
                 (d.tid == pid ? " (GUI thread)" : ""));
    }
    return split;
}

} // namespace

ProgramRun runVelmor(const Xvfb& xvfb, const JackServer& jack, const MidiDump& dump,
                     JackClock& clock, FirstFrame& watcher) {
    ProgramRun run;
    std::unique_ptr<BenchProgram> started;
    run.execNs = test::steadyNowNs();
    run.firstFrameNs = watcher.measure(
        [&] { started = std::make_unique<BenchProgram>(xvfb, jack); }, "VELMOR", 20s);
    BenchProgram& program = *started;
    const Xdo xdo(xvfb);
    const auto window = xdo.findWindow("VELMOR", 20s);
    if (!window || !program.waitFor("ready", 10s)) {
        progress("the program did not come up: " + program.errors());
        return run;
    }
    // The program has chosen its peer (the dump, the only input); now the clock may listen too.
    if (!clock.listen("VELMOR"))
        progress("the clock could not listen to the program's output");
    const auto geometry = xdo.geometry(*window);
    if (!geometry) {
        progress("no geometry for the window");
        return run;
    }
    std::this_thread::sleep_for(2s);
    report(Figure::rss_velmor_bench_idle,
           static_cast<double>(test::residentKb(program.pid())) / 1024.0);
    if (const pid_t peer = childNamed("jack_midi_dump")) {
        report(Figure::rss_peer_jack_midi_dump,
               static_cast<double>(test::residentKb(peer)) / 1024.0);
        report(Figure::rss_peer_jack_midi_dump_shared_memory,
               static_cast<double>(test::statusKb(peer, "RssShmem")) / 1024.0);
    }

    progress("idle: " + std::to_string(plan.idle.count()) + " s without accompaniment");
    const ProcSample idleBefore = test::sampleProcess(program.pid());
    std::this_thread::sleep_for(plan.idle);
    const ProcSample idleAfter = test::sampleProcess(program.pid());
    run.idle = cpuSplit(idleBefore, idleAfter, program.pid());
    run.idleBegin = idleBefore.steadyNs;
    run.idleEnd = idleAfter.steadyNs;

    // The DO key, below the black keys, so that the click lands on its own face.
    const auto [keyX, keyY] = *test::controlCentre("cmddo");
    const int x = geometry->x + keyX;
    const int y = geometry->y + keyY;
    progress("keys: " + std::to_string(plan.clicks) + " clicks on cmddo");
    std::size_t expected = noteOnCount(dump) + plan.clicks;
    program.send("phase clicks");
    xdo.command({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                 std::to_string(plan.clicks), "--delay", "10", "1"},
                120s);
    if (!test::waitUntil([&] { return noteOnCount(dump) >= expected; }, 10s))
        progress("  not every click was heard");
    program.send("end clicks");
    std::this_thread::sleep_for(200ms);

    progress("keys: " + std::to_string(plan.typed) + " typed characters");
    const std::string mapped = test::kOnsetKeys; // all on the key map, none a command
    std::string text;
    while (static_cast<int>(text.size()) < plan.typed)
        text += mapped[text.size() % mapped.size()];
    expected = noteOnCount(dump) + plan.typed;
    xdo.command({"windowfocus", "--sync", std::to_string(*window)}, 10s);
    program.send("phase typed");
    xdo.command({"type", "--delay", "10", "--", text}, 120s);
    if (!test::waitUntil([&] { return noteOnCount(dump) >= expected; }, 10s))
        progress("  not every character was heard");
    program.send("end typed");
    std::this_thread::sleep_for(200ms);

    for (const Tempo& tempo : tempos) {
        progress("accompaniment: scroll value " + std::to_string(tempo.scrollValue) + " (" +
                 std::to_string(tempo.periodMs) + " ms steps)");
        std::ostringstream command;
        command << "steps " << tempo.scrollValue << ' ' << tempo.steps << ' ' << tempo.minSeconds
                << ' ' << tempo.name;
        program.send(command.str());
        const auto bound = std::chrono::seconds(
            static_cast<int>(tempo.steps * tempo.periodMs * 1.5 / 1000 + tempo.minSeconds + 30));
        if (!program.waitFor(tempo.name, bound))
            progress("  the steps did not finish");
        // The peer hears the last notes a period or two later; the next phase waits for that.
        std::this_thread::sleep_for(200ms);
    }
    run.oneMs =
        cpuSplit(test::parseSample(readFile(program.dir() + "/step_1ms.before")),
                 test::parseSample(readFile(program.dir() + "/step_1ms.after")), program.pid());

    program.send("quit");
    if (!program.waitFor("quit", 30s) || !program.wait(30s))
        progress("the program did not end: " + program.errors());
    run.log = test::readLog(program.dir() + "/log.txt");
    if (!plan.keep.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(plan.keep, ec);
        std::filesystem::copy_file(program.dir() + "/log.txt", plan.keep + "/program-log.txt",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    // Let the peer write out the last cycles.
    std::this_thread::sleep_for(500ms);
    run.events = dump.events();
    run.ok = !run.log.notes.empty();
    return run;
}

} // namespace velmor::bench
