// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/ProgramRun.h"

#include "app/Layout.h"
#include "bench/FirstFrame.h"
#include "bench/JackClock.h"
#include "bench/Plan.h"
#include "bench/ProcStats.h"
#include "bench/Report.h"
#include "keys/NoteKeys.h"
#include "tests/support/OnX11.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Session.h"
#include "tests/support/Text.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::MidiDump;
using test::MidiEvent;
using test::Process;
using test::TempDir;
using test::Xdo;
using test::Xvfb;

Process::Options programOptions(const Xvfb& xvfb, const JackServer& jack, const std::string& dir) {
    Process::Options options;
    options.env = xvfb.env();
    for (const auto& [name, value] : jack.env())
        options.env[name] = value;
    options.stdoutPath = dir + "/stdout";
    options.stderrPath = dir + "/stderr";
    return options;
}

test::RunningVelmor::Launch onHarness(Xvfb& xvfb, test::RunningVelmor::Launch launch) {
    if (launch.command.empty())
        launch.command = {VELMOR_BINARY};
    launch.display = std::make_shared<test::OnX11>(xvfb);
    launch.startProgram = false;
    launch.waitForWindow = false;
    return launch;
}

std::optional<std::int64_t> startWatched(test::RunningVelmor& velmor, FirstFrame& watcher,
                                         std::chrono::milliseconds timeout) {
    return watcher.measure([&] { velmor.start(); }, "VELMOR", timeout);
}

std::string said(const test::RunningVelmor& velmor) {
    return velmor.standardOutput() + velmor.errorOutput();
}

bool portListed(const JackServer& jack, const std::string& prefix) {
    const auto ports = jack.ports().value_or(std::vector<std::string>{});
    return std::any_of(ports.begin(), ports.end(),
                       [&](const std::string& port) { return port.starts_with(prefix); });
}

BenchProgram::BenchProgram(const Xvfb& xvfb, const JackServer& jack) {
    fifo_ = dir_.path() + "/control";
    mkfifo(fifo_.c_str(), 0600);
    process_ =
        std::make_unique<Process>(std::vector<std::string>{VELMOR_BENCH_BINARY, fifo_, dir_.path()},
                                  programOptions(xvfb, jack, dir_.path()));
}

void BenchProgram::send(const std::string& command) const {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        progress("the program no longer reads its commands");
        return;
    }
    const std::string line = command + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        progress("a command did not reach the program");
    ::close(fd);
}

bool BenchProgram::waitFor(const std::string& name, std::chrono::milliseconds timeout) const {
    return test::waitUntil(
        [&] {
            return test::readFile(dir_.path() + "/status").find("done " + name + "\n") !=
                   std::string::npos;
        },
        timeout);
}

std::string BenchProgram::errors() const {
    return test::readFile(dir_.path() + "/stderr");
}

bool isNoteOn(const MidiEvent& event) {
    return event.bytes.size() == 3 && (event.bytes[0] & 0xF0) == 0x90;
}

namespace {

std::size_t noteOnCount(const MidiDump& dump) {
    const auto events = dump.events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), isNoteOn));
}

// A child process of the harness by its name (the MIDI peer, for its memory), or 0.
pid_t childNamed(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string stat = test::readFile(entry.path().string() + "/stat");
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
    const auto deltas = threadDeltas(before, after, pid);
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

void echo(const std::string& text) {
    for (const std::string& line : test::lines(text))
        progress("  the program said: " + line);
}

std::optional<double> droppedCount(const std::string& said) {
    std::smatch match;
    static const std::regex line("VELMOR dropped ([0-9]+) notes");
    if (!std::regex_search(said, match, line))
        return std::nullopt;
    return std::stod(match[1].str());
}

std::optional<double> exitThroughTheBox(test::RunningVelmor& velmor) {
    const test::ExitRun exit = test::exitAndTime(velmor, 10s);
    if (!exit.clicked)
        return std::nullopt;
    if (!exit.dismissed) {
        progress("  no closing box");
        return std::nullopt;
    }
    if (!exit.exit) {
        progress("  the program did not end within 10 s of the box");
        return std::nullopt;
    }
    return (*exit.box + (*exit.exit - *exit.dismissed)).count();
}

bool xdotool(const Xvfb& xvfb, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::runProgram(argv, {{"DISPLAY", xvfb.display()}}, timeout);
    return result && result->status == 0;
}

ProgramRun runVelmor(const Xvfb& xvfb, const JackServer& jack, const MidiDump& dump,
                     JackClock& clock, FirstFrame& watcher) {
    ProgramRun run;
    std::unique_ptr<BenchProgram> started;
    run.execNs = steadyNowNs();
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
    report(Figure::rss_velmor_bench_idle, static_cast<double>(residentKb(program.pid())) / 1024.0);
    if (const pid_t peer = childNamed("jack_midi_dump")) {
        report(Figure::rss_peer_jack_midi_dump, static_cast<double>(residentKb(peer)) / 1024.0);
        report(Figure::rss_peer_jack_midi_dump_shared_memory,
               static_cast<double>(statusKb(peer, "RssShmem")) / 1024.0);
    }

    progress("idle: " + std::to_string(plan.idle.count()) + " s without accompaniment");
    const ProcSample idleBefore = sampleProcess(program.pid());
    std::this_thread::sleep_for(plan.idle);
    const ProcSample idleAfter = sampleProcess(program.pid());
    run.idle = cpuSplit(idleBefore, idleAfter, program.pid());
    run.idleBegin = idleBefore.steadyNs;
    run.idleEnd = idleAfter.steadyNs;

    // The DO key, below the black keys, so that the click lands on its own face.
    const NoteKey& key = *std::find_if(kNoteKeys.begin(), kNoteKeys.end(),
                                       [](const NoteKey& k) { return k.name == "cmddo"; });
    const int x = geometry->x + pixels(key.left + keyWidth(key) / 2);
    const int y = geometry->y + pixels(key.top + 900);
    progress("keys: " + std::to_string(plan.clicks) + " clicks on " + std::string(key.name));
    std::size_t expected = noteOnCount(dump) + plan.clicks;
    program.send("phase clicks");
    xdotool(xvfb,
            {"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
             std::to_string(plan.clicks), "--delay", "10", "1"},
            120s);
    if (!test::waitUntil([&] { return noteOnCount(dump) >= expected; }, 10s))
        progress("  not every click was heard");
    program.send("end clicks");
    std::this_thread::sleep_for(200ms);

    progress("keys: " + std::to_string(plan.typed) + " typed characters");
    const std::string mapped = "awsedftgyhjikolp"; // all on the key map, none a command
    std::string text;
    while (static_cast<int>(text.size()) < plan.typed)
        text += mapped[text.size() % mapped.size()];
    expected = noteOnCount(dump) + plan.typed;
    xdotool(xvfb, {"windowfocus", "--sync", std::to_string(*window)}, 10s);
    program.send("phase typed");
    xdotool(xvfb, {"type", "--delay", "10", "--", text}, 120s);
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
        cpuSplit(parseSample(test::readFile(program.dir() + "/step_1ms.before")),
                 parseSample(test::readFile(program.dir() + "/step_1ms.after")), program.pid());

    program.send("quit");
    if (!program.waitFor("quit", 30s) || !program.wait(30s))
        progress("the program did not end: " + program.errors());
    run.log = readLog(program.dir() + "/log.txt");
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
