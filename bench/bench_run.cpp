// Runs every benchmark of VELMOR in one go on this machine and prints one line per figure,
// "name value unit", then a table of the figures against their floors and targets. Measures
// the real program under Xvfb against a JACK dummy server (256 frames at 48 kHz) with
// jack_midi_dump as the receiving peer. Asserts nothing.
#include "app/Layout.h"
#include "bench/FirstFrame.h"
#include "bench/JackClock.h"
#include "bench/ProcStats.h"
#include "keys/NoteKeys.h"
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmor::bench {
namespace {

using namespace std::chrono_literals;
using test::JackServer;
using test::MidiDump;
using test::MidiEvent;
using test::Process;
using test::TempDir;
using test::Xdo;
using test::Xvfb;

// How much of each scenario is measured; --quick takes about a tenth, for trying the harness.
struct Plan {
    int startupRuns = 20;
    int clicks = 1000;
    int typed = 1000;
    std::chrono::seconds idle = 20s;
    double timerFloorSeconds = 10;
    std::string keep; // a folder for the program's raw log, or empty
};
Plan plan;
constexpr int kJackPeriod = 256;
constexpr int kJackRate = 48000;

struct Tempo {
    const char* name;  // figure prefix, and the phase's name in the program's log
    int scrollValue;   // HScroll1 value
    int periodMs;      // the step it gives
    int steps;         // at least this many steps ...
    double minSeconds; // ... and at least this long
    double floorSeconds;
};
Tempo tempos[] = {
    {"step_199ms", 6553, 199, 201, 0, 0},
    {"step_20ms", 656, 20, 500, 0, 0},
    // The CPU figure for 1 ms steps is taken over this run too, hence its 20 s.
    {"step_1ms", 33, 1, 200, 20, 5},
};

void progress(const std::string& text) {
    std::fprintf(stderr, "# %s\n", text.c_str());
    std::fflush(stderr);
}

std::string number(double value) {
    char text[64];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const double magnitude = std::fabs(value);
    std::snprintf(text, sizeof text,
                  magnitude >= 100 ? "%.1f"
                  : magnitude >= 1 ? "%.3f"
                                   : "%.4f",
                  value);
    return text;
}

struct Figure {
    std::string name;
    double value;
    std::string unit;
};
std::map<std::string, Figure> figures;

void report(const std::string& name, double value, const std::string& unit) {
    figures[name] = {name, value, unit};
    std::printf("%s %s %s\n", name.c_str(), number(value).c_str(), unit.c_str());
    std::fflush(stdout);
}

std::optional<double> figure(const std::string& name) {
    const auto at = figures.find(name);
    if (at == figures.end())
        return std::nullopt;
    return at->second.value;
}

void reportSpread(const std::string& name, const std::vector<double>& values,
                  const std::string& unit, bool withMax = true) {
    report(name + "_median", percentile(values, 50), unit);
    report(name + "_p99", percentile(values, 99), unit);
    if (withMax)
        report(name + "_max", percentile(values, 100), unit);
    report(name + "_n", static_cast<double>(values.size()), "samples");
}

// --- the program's log -------------------------------------------------------------------

struct Note {
    std::int64_t ns;
    std::uint32_t message;
    int period;
};
struct Input {
    std::int64_t ns;
    char kind;
};
struct ProgramLog {
    std::vector<Note> notes;
    std::vector<std::int64_t> ticks;
    std::vector<Input> inputs;
    std::vector<Input> keyEvents; // 'R' a note key's mouse release, 'P' a paint of a note key
    std::vector<std::pair<std::string, std::int64_t>> startup;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> phases; // name: begin, end
};

ProgramLog readLog(const std::string& path) {
    ProgramLog log;
    std::istringstream in(test::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "N") {
            Note note{};
            fields >> note.ns >> note.message >> note.period;
            log.notes.push_back(note);
        } else if (kind == "T") {
            std::int64_t ns = 0;
            fields >> ns;
            log.ticks.push_back(ns);
        } else if (kind == "I" || kind == "K") {
            Input input{};
            fields >> input.ns >> input.kind;
            (kind == "I" ? log.inputs : log.keyEvents).push_back(input);
        } else if (kind == "S") {
            std::string name;
            std::int64_t ns = 0;
            fields >> name >> ns;
            log.startup.emplace_back(name, ns);
        } else if (kind == "P" || kind == "E") {
            std::string name;
            std::int64_t ns = 0;
            fields >> name >> ns;
            auto& phase = log.phases[name];
            (kind == "P" ? phase.first : phase.second) = ns;
        }
    }
    return log;
}

// Indices of the notes handed over within a phase.
std::pair<std::size_t, std::size_t> notesIn(const ProgramLog& log, const std::string& phase) {
    const auto [begin, end] = log.phases.at(phase);
    std::size_t first = 0;
    while (first < log.notes.size() && log.notes[first].ns < begin)
        ++first;
    std::size_t last = first;
    while (last < log.notes.size() && log.notes[last].ns <= end)
        ++last;
    return {first, last};
}

bool isNoteOn(const MidiEvent& event) {
    return event.bytes.size() == 3 && (event.bytes[0] & 0xF0) == 0x90;
}

// --- the harness's side of the program ---------------------------------------------------

class Program {
public:
    Program(const Xvfb& xvfb, const JackServer& jack) {
        fifo_ = dir_.path() + "/control";
        mkfifo(fifo_.c_str(), 0600);
        Process::Options options;
        options.env = xvfb.env();
        for (const auto& [name, value] : jack.env())
            options.env[name] = value;
        options.stdoutPath = dir_.path() + "/stdout";
        options.stderrPath = dir_.path() + "/stderr";
        process_ = std::make_unique<Process>(
            std::vector<std::string>{VELMOR_BENCH_BINARY, fifo_, dir_.path()}, options);
    }
    pid_t pid() const { return process_->pid(); }
    const std::string& dir() const { return dir_.path(); }
    // Without blocking: a program that has gone away leaves no reader on the FIFO.
    void send(const std::string& command) const {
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
    bool waitFor(const std::string& name, std::chrono::milliseconds timeout) const {
        return test::waitUntil(
            [&] {
                return test::readFile(dir_.path() + "/status").find("done " + name + "\n") !=
                       std::string::npos;
            },
            timeout);
    }
    std::optional<int> wait(std::chrono::milliseconds timeout) { return process_->wait(timeout); }
    std::string errors() const { return test::readFile(dir_.path() + "/stderr"); }

private:
    TempDir dir_;
    std::string fifo_;
    std::unique_ptr<Process> process_;
};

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

bool xdotool(const Xvfb& xvfb, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::runProgram(argv, {{"DISPLAY", xvfb.display()}}, timeout);
    return result && result->status == 0;
}

// --- the figures -------------------------------------------------------------------------

// The floor programs print one step error a line, in microseconds.
std::vector<double> millisecondsFrom(const std::string& out) {
    std::vector<double> values;
    std::istringstream in(out);
    double microseconds = 0;
    while (in >> microseconds)
        values.push_back(microseconds / 1000.0);
    return values;
}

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
        reportSpread(std::string(tempo.name) + "_floor", millisecondsFrom(result->out), "ms");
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
    reportSpread("step_1ms_qt_floor", millisecondsFrom(result->out), "ms");
    // The last line: Qt may have said something before it.
    const auto lastLine = result->err.find_last_of('\n', result->err.size() - 2);
    report("step_1ms_qt_floor_cpu",
           std::atof(result->err.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1)),
           "%core");
}

void startup(const Xvfb& xvfb, const JackServer& jack, FirstFrame& watcher) {
    Process::Options velmorOptions;
    velmorOptions.env = xvfb.env();
    for (const auto& [name, value] : jack.env())
        velmorOptions.env[name] = value;
    Process::Options minimalOptions;
    minimalOptions.env = xvfb.env();

    std::vector<double> velmorMs;
    std::vector<double> minimalMs;
    std::vector<double> velmorRss;
    std::vector<double> minimalRss;
    std::vector<double> velmorShm;
    std::vector<double> minimalShm;
    // One run of each first, unmeasured, so that both start from warm caches.
    for (int run = -1; run < plan.startupRuns; ++run) {
        for (const bool isVelmor : {true, false}) {
            std::unique_ptr<Process> process;
            const auto ns = watcher.measure(
                [&] {
                    process = std::make_unique<Process>(
                        std::vector<std::string>{isVelmor ? VELMOR_BINARY : VELMOR_MINIMAL_BINARY},
                        isVelmor ? velmorOptions : minimalOptions);
                },
                isVelmor ? "VELMOR" : "VELMOR minimal", 20s);
            // Idle after start-up: what stays resident once the first frames are out.
            std::this_thread::sleep_for(1s);
            const double rssMb = static_cast<double>(residentKb(process->pid())) / 1024.0;
            const double shmMb = static_cast<double>(statusKb(process->pid(), "RssShmem")) / 1024.0;
            process->stop();
            if (run < 0)
                continue;
            if (!ns) {
                progress(std::string("  no first frame from ") + (isVelmor ? "velmor" : "minimal"));
                continue;
            }
            (isVelmor ? velmorMs : minimalMs).push_back(static_cast<double>(*ns) / 1e6);
            (isVelmor ? velmorRss : minimalRss).push_back(rssMb);
            (isVelmor ? velmorShm : minimalShm).push_back(shmMb);
        }
    }
    report("startup_velmor_median", percentile(velmorMs, 50), "ms");
    report("startup_minimal_median", percentile(minimalMs, 50), "ms");
    report("startup_velmor_p90", percentile(velmorMs, 90), "ms");
    report("startup_minimal_p90", percentile(minimalMs, 90), "ms");
    report("rss_velmor_idle", percentile(velmorRss, 50), "MB");
    report("rss_minimal_idle", percentile(minimalRss, 50), "MB");
    // Of it, shared memory: for velmor, the JACK server's segments that libjack maps into every
    // client; every other client of the server, the peer included, has the same.
    report("rss_velmor_idle_shared_memory", percentile(velmorShm, 50), "MB");
    report("rss_minimal_idle_shared_memory", percentile(minimalShm, 50), "MB");
}

struct CpuSplit {
    double total = 0;  // share of one core, percent
    double ticks = 0;  // the same from utime + stime, counted in clock ticks
    double main = 0;   // the GUI thread
    double jack = 0;   // libjack's process thread
    double others = 0; // the rest
    double mainWakes = 0;
    double jackWakes = 0;
};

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

struct ProgramRun {
    ProgramLog log;
    std::int64_t execNs = 0;                  // just before the program was started
    std::optional<std::int64_t> firstFrameNs; // from execNs
    std::vector<MidiEvent> events;
    CpuSplit idle;
    CpuSplit oneMs;
    std::int64_t idleBegin = 0;
    std::int64_t idleEnd = 0;
    bool ok = false;
};

ProgramRun runVelmor(const Xvfb& xvfb, const JackServer& jack, const MidiDump& dump,
                     JackClock& clock, FirstFrame& watcher) {
    ProgramRun run;
    std::unique_ptr<Program> started;
    run.execNs = steadyNowNs();
    run.firstFrameNs =
        watcher.measure([&] { started = std::make_unique<Program>(xvfb, jack); }, "VELMOR", 20s);
    Program& program = *started;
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
    report("rss_velmor_bench_idle", static_cast<double>(residentKb(program.pid())) / 1024.0, "MB");
    if (const pid_t peer = childNamed("jack_midi_dump")) {
        report("rss_peer_jack_midi_dump", static_cast<double>(residentKb(peer)) / 1024.0, "MB");
        report("rss_peer_jack_midi_dump_shared_memory",
               static_cast<double>(statusKb(peer, "RssShmem")) / 1024.0, "MB");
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

void analyse(const ProgramRun& run, const JackClock& clock) {
    const ProgramLog& log = run.log;

    // What the peer heard: jack_midi_dump, the program's own choice, says which notes arrived;
    // the clock, a second receiver on the same output port, says at which server frame.
    std::vector<const MidiEvent*> dumped;
    for (const MidiEvent& event : run.events)
        if (isNoteOn(event))
            dumped.push_back(&event);
    report("peer_notes_missing",
           static_cast<double>(log.notes.size()) - static_cast<double>(dumped.size()), "notes");
    std::vector<JackClock::Event> heard;
    for (const JackClock::Event& event : clock.events())
        if (event.size == 3 && (event.bytes[0] & 0xF0) == 0x90)
            heard.push_back(event);
    if (dumped.size() == log.notes.size()) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < dumped.size(); ++i)
            differing += dumped[i]->bytes[1] != ((log.notes[i].message >> 8) & 0x7F) ? 1 : 0;
        report("peer_notes_differing_from_sent", static_cast<double>(differing), "notes");
    }
    if (heard.size() == dumped.size()) {
        // The dump's stamps (-a) add up the frames of the cycles it was run in; a cycle it was
        // run late in leaves them off the server's counter from then on.
        std::size_t disagree = 0;
        for (std::size_t h = 1; h < heard.size(); ++h)
            disagree +=
                heard[h].frame - heard[h - 1].frame != dumped[h]->frame - dumped[h - 1]->frame ? 1
                                                                                               : 0;
        report("peer_dump_stamp_gaps_off_server_frames", static_cast<double>(disagree), "gaps");
    } else {
        progress("the peer heard " + std::to_string(dumped.size()) + " note-ons, the clock " +
                 std::to_string(heard.size()));
    }
    // JACK's clock (jack_get_time) runs on the monotonic clock, as steady_clock does here; a
    // drift between them would show between the start and the end of the run.
    report("jack_clock_minus_steady_clock_drift",
           static_cast<double>(JackClock::measureJackMinusSteadyNs() - clock.jackMinusSteadyNs()) /
               1000.0,
           "us");
    // When the server's sample clock reached that frame, on the steady clock.
    std::vector<std::optional<std::int64_t>> heardNs(heard.size());
    for (std::size_t h = 0; h < heard.size(); ++h)
        heardNs[h] = clock.frameToSteadyNs(heard[h].frame);

    // Sent and heard notes paired phase by phase: the notes heard between the phase's start
    // and shortly after its end, when they are as many as were sent, in the same order.
    // A note is heard one period after its hand-over, or a period later after a skipped
    // cycle; the harness leaves 200 ms, more than the tail, between phases.
    constexpr std::int64_t kPeerTailNs = 30000000;
    std::vector<std::optional<std::size_t>> heardOf(log.notes.size());
    for (const auto& [phase, span] : log.phases) {
        const auto [first, last] = notesIn(log, phase);
        std::vector<std::size_t> inPhase;
        for (std::size_t h = 0; h < heard.size(); ++h)
            if (heardNs[h] && *heardNs[h] >= span.first && *heardNs[h] <= span.second + kPeerTailNs)
                inPhase.push_back(h);
        bool same = inPhase.size() == last - first;
        for (std::size_t i = 0; same && i < inPhase.size(); ++i)
            same = heard[inPhase[i]].bytes[1] == ((log.notes[first + i].message >> 8) & 0x7F);
        if (!same) {
            progress("phase " + phase + ": " + std::to_string(inPhase.size()) +
                     " note-ons heard of " + std::to_string(last - first) +
                     " sent, or other notes; no peer figures for it");
            continue;
        }
        for (std::size_t i = 0; i < inPhase.size(); ++i)
            heardOf[first + i] = inPhase[i];
    }

    // Cycles the server skipped while the program ran: the clock was not run in them either.
    {
        const auto cycles = clock.cycles();
        const std::int64_t jackNs = clock.jackMinusSteadyNs();
        const auto begin = log.notes.front().ns + jackNs;
        const auto end = log.notes.back().ns + jackNs;
        std::uint64_t skipped = 0;
        for (std::size_t i = 1; i < cycles.size(); ++i) {
            const auto at = static_cast<std::int64_t>(cycles[i].usecs) * 1000;
            if (at > begin && at < end)
                skipped += (cycles[i].frame - cycles[i - 1].frame) / kJackPeriod - 1;
        }
        report("jack_cycles_skipped_while_playing", static_cast<double>(skipped), "cycles");
        report("jack_xruns_whole_run", static_cast<double>(clock.xruns()), "xruns");
    }

    // Step error: each gap between two note-ons against the period the tick before it asked.
    for (const Tempo& tempo : tempos) {
        const auto [first, last] = notesIn(log, tempo.name);
        std::vector<double> handover;
        std::vector<double> peer;
        std::vector<double> peerMinusHandover; // what JACK and the backend add to a gap
        for (std::size_t i = first; i + 1 < last; ++i) {
            const int period = log.notes[i].period;
            if (period <= 0)
                continue;
            const double gapMs = static_cast<double>(log.notes[i + 1].ns - log.notes[i].ns) / 1e6;
            handover.push_back(std::fabs(gapMs - period));
            if (heardOf[i] && heardOf[i + 1]) {
                const double peerGapMs =
                    static_cast<double>(heard[*heardOf[i + 1]].frame - heard[*heardOf[i]].frame) *
                    1000.0 / kJackRate;
                peer.push_back(std::fabs(peerGapMs - period));
                peerMinusHandover.push_back(std::fabs(peerGapMs - gapMs));
            }
        }
        reportSpread(std::string(tempo.name) + "_handover", handover, "ms");
        if (!peer.empty()) {
            reportSpread(std::string(tempo.name) + "_peer", peer, "ms");
            report(std::string(tempo.name) + "_peer_gap_vs_handover_gap_p99",
                   percentile(peerMinusHandover, 99), "ms");
        }
    }

    // Key to note-on: each note of a key phase against the last input event before it.
    for (const char* phase : {"clicks", "typed"}) {
        const char kind = std::string(phase) == "clicks" ? 'B' : 'K';
        const auto [first, last] = notesIn(log, phase);
        std::vector<double> handover;
        std::vector<double> peer;
        std::size_t input = 0; // the first input after the note
        std::int64_t previousNote = log.phases.at(phase).first;
        for (std::size_t i = first; i < last; ++i) {
            const std::int64_t noteNs = log.notes[i].ns;
            while (input < log.inputs.size() && log.inputs[input].ns <= noteNs)
                ++input;
            // The earliest input of the phase's kind since the note before this one: XInput 2
            // may bring one release twice (the pointer and its device), a moment apart.
            std::optional<std::int64_t> cause;
            for (std::size_t j = input; j > 0 && log.inputs[j - 1].ns >= previousNote; --j)
                if (log.inputs[j - 1].kind == kind)
                    cause = log.inputs[j - 1].ns;
            previousNote = noteNs;
            if (!cause)
                continue;
            handover.push_back(static_cast<double>(noteNs - *cause) / 1e6);
            if (heardOf[i] && heardNs[*heardOf[i]])
                peer.push_back(static_cast<double>(*heardNs[*heardOf[i]] - *cause) / 1e6);
        }
        const std::string name = std::string("key_") + (kind == 'B' ? "click" : "typed");
        const auto [begin, end] = log.phases.at(phase);
        report(name + "_x_events_seen",
               static_cast<double>(std::count_if(log.inputs.begin(), log.inputs.end(),
                                                 [&](const Input& in) {
                                                     return in.kind == kind && in.ns >= begin &&
                                                            in.ns <= end;
                                                 })),
               "events");
        reportSpread(name + "_handover", handover, "ms", false);
        if (!peer.empty())
            reportSpread(name + "_peer", peer, "ms", false);
    }

    // Where a click's time goes: from the X event to Qt's mouse release at the key, and from
    // there to the hand-over, with or without a paint of the key in between.
    {
        const auto [first, last] = notesIn(log, "clicks");
        std::vector<double> toRelease;
        std::vector<double> releaseToNote;
        std::vector<double> paintToNote;
        std::size_t painted = 0;
        std::size_t counted = 0;
        std::int64_t previousNote = log.phases.at("clicks").first;
        for (std::size_t i = first; i < last; ++i) {
            const std::int64_t noteNs = log.notes[i].ns;
            const std::int64_t since = std::exchange(previousNote, noteNs);
            const auto release =
                std::find_if(log.keyEvents.rbegin(), log.keyEvents.rend(),
                             [&](const Input& k) { return k.kind == 'R' && k.ns <= noteNs; });
            const auto input =
                std::find_if(log.inputs.begin(), log.inputs.end(), [&](const Input& k) {
                    return k.kind == 'B' && k.ns >= since && k.ns <= noteNs;
                });
            if (release == log.keyEvents.rend() || input == log.inputs.end() ||
                release->ns < input->ns)
                continue;
            ++counted;
            toRelease.push_back(static_cast<double>(release->ns - input->ns) / 1e6);
            releaseToNote.push_back(static_cast<double>(noteNs - release->ns) / 1e6);
            const auto paint =
                std::find_if(log.keyEvents.rbegin(), log.keyEvents.rend(),
                             [&](const Input& k) { return k.kind == 'P' && k.ns <= noteNs; });
            if (paint != log.keyEvents.rend() && paint->ns >= release->ns) {
                ++painted;
                paintToNote.push_back(static_cast<double>(noteNs - paint->ns) / 1e6);
            }
        }
        // What is left of a click once the key's paint is out of the way: a floor for a fix.
        report("key_click_x_event_to_qt_release_median", percentile(toRelease, 50), "ms");
        report("key_click_x_event_to_qt_release_p99", percentile(toRelease, 99), "ms");
        report("key_click_qt_release_to_handover_median", percentile(releaseToNote, 50), "ms");
        report("key_click_qt_release_to_handover_p99", percentile(releaseToNote, 99), "ms");
        report("key_click_painted_before_handover", counted ? 100.0 * painted / counted : 0, "%");
        report("key_click_paint_start_to_handover_median", percentile(paintToNote, 50), "ms");
    }

    // The start-up of this run of the program, in parts, from exec.
    if (run.firstFrameNs) {
        std::int64_t previous = run.execNs;
        for (const auto& [name, ns] : log.startup) {
            report("startup_part_to_" + name, static_cast<double>(ns - previous) / 1e6, "ms");
            previous = ns;
        }
        report("startup_part_to_first_frame",
               static_cast<double>(run.execNs + *run.firstFrameNs - previous) / 1e6, "ms");
        report("startup_this_run", static_cast<double>(*run.firstFrameNs) / 1e6, "ms");
    }

    const auto ticksIn = [&](std::int64_t begin, std::int64_t end) {
        return static_cast<double>(
            std::count_if(log.ticks.begin(), log.ticks.end(),
                          [&](std::int64_t t) { return t >= begin && t < end; }));
    };
    const double idleSeconds = static_cast<double>(run.idleEnd - run.idleBegin) / 1e9;
    report("idle_seconds", idleSeconds, "s");
    report("idle_timer_ticks", ticksIn(run.idleBegin, run.idleEnd), "ticks");
    report("idle_gui_thread_wakes", run.idle.mainWakes, "wakes");
    report("idle_cpu", run.idle.total, "%core");
    report("idle_cpu_from_ticks", run.idle.ticks, "%core");
    report("idle_cpu_gui_thread", run.idle.main, "%core");
    report("idle_cpu_jack_thread", run.idle.jack, "%core");
    report("idle_jack_thread_wakes_per_s", run.idle.jackWakes / idleSeconds, "wakes/s");
    report("idle_cpu_other_threads", run.idle.others, "%core");
    const auto [oneBegin, oneEnd] = log.phases.at("step_1ms");
    const double oneSeconds = static_cast<double>(oneEnd - oneBegin) / 1e9;
    report("step_1ms_seconds", oneSeconds, "s");
    report("step_1ms_ticks_per_s", ticksIn(oneBegin, oneEnd) / oneSeconds, "ticks/s");
    report("step_1ms_cpu", run.oneMs.total, "%core");
    report("step_1ms_cpu_from_ticks", run.oneMs.ticks, "%core");
    report("step_1ms_cpu_gui_thread", run.oneMs.main, "%core");
    report("step_1ms_cpu_jack_thread", run.oneMs.jack, "%core");
}

// --- the table ---------------------------------------------------------------------------

struct Row {
    std::string figure;
    std::optional<double> value;
    std::optional<double> floor;
    std::string unit;
    std::string target;
    std::optional<bool> met;
};

void table() {
    std::vector<Row> rows;
    const auto value = [](const std::string& name) { return figure(name); };
    for (const Tempo& tempo : tempos) {
        const std::string base = tempo.name;
        const auto v = value(base + "_handover_p99");
        const auto f = value(base + "_floor_p99");
        std::optional<bool> met;
        if (v && f)
            met = *v <= 1.0 && *v <= 3.0 * *f;
        rows.push_back({base + " hand-over p99", v, f, "ms", "<= 1 ms and <= 3x floor", met});
    }
    for (const Tempo& tempo : tempos) {
        const std::string base = tempo.name;
        const auto v = value(base + "_peer_p99");
        rows.push_back({base + " JACK peer p99", v, value(base + "_floor_p99"), "ms", "<= 0.5 ms",
                        v ? std::optional<bool>(*v <= 0.5) : std::nullopt});
    }
    for (const char* kind : {"click", "typed"}) {
        const auto v = value(std::string("key_") + kind + "_handover_p99");
        rows.push_back({std::string("key ") + kind + " to hand-over p99", v, std::nullopt, "ms",
                        "<= 0.2 ms", v ? std::optional<bool>(*v <= 0.2) : std::nullopt});
    }
    for (const char* kind : {"click", "typed"})
        rows.push_back({std::string("key ") + kind + " to JACK peer p99",
                        value(std::string("key_") + kind + "_peer_p99"), std::nullopt, "ms", "-",
                        std::nullopt});
    {
        const auto v = value("startup_velmor_median");
        const auto f = value("startup_minimal_median");
        rows.push_back({"start-up median", v, f, "ms", "<= 1.3x minimal",
                        v && f ? std::optional<bool>(*v <= 1.3 * *f) : std::nullopt});
    }
    {
        const auto v = value("rss_velmor_idle");
        const auto f = value("rss_minimal_idle");
        rows.push_back({"RSS idle", v, f, "MB", "<= minimal + 10 MB",
                        v && f ? std::optional<bool>(*v <= *f + 10.0) : std::nullopt});
        // Without the shared memory that libjack maps from the server, for comparison only.
        const auto vs = value("rss_velmor_idle_shared_memory");
        const auto fs = value("rss_minimal_idle_shared_memory");
        if (v && f && vs && fs)
            rows.push_back(
                {"  RSS less shared memory", *v - *vs, *f - *fs, "MB", "-", std::nullopt});
    }
    {
        const auto v = value("idle_timer_ticks");
        rows.push_back({"idle timer ticks (20 s)", v, std::nullopt, "ticks", "0",
                        v ? std::optional<bool>(*v == 0) : std::nullopt});
        rows.push_back({"idle GUI thread wakes (20 s)", value("idle_gui_thread_wakes"),
                        std::nullopt, "wakes", "-", std::nullopt});
        rows.push_back({"idle CPU", value("idle_cpu"), std::nullopt, "%core", "-", std::nullopt});
        rows.push_back({"  of it libjack's process thread", value("idle_cpu_jack_thread"),
                        std::nullopt, "%core", "-", std::nullopt});
    }
    {
        const auto v = value("step_1ms_cpu");
        rows.push_back({"CPU at 1 ms steps", v, value("step_1ms_qt_floor_cpu"), "%core", "<= 3 %",
                        v ? std::optional<bool>(*v <= 3.0) : std::nullopt});
    }

    std::printf("\n%-34s %12s %12s %8s  %-26s %s\n", "figure", "value", "floor", "ratio", "target",
                "met?");
    for (const Row& row : rows) {
        const std::string v = row.value ? number(*row.value) + " " + row.unit : "n/a";
        const std::string f = row.floor ? number(*row.floor) : "-";
        const std::string ratio =
            row.value && row.floor && *row.floor != 0 ? number(*row.value / *row.floor) : "-";
        const char* met = !row.met ? "-" : *row.met ? "yes" : "NO";
        std::printf("%-34s %12s %12s %8s  %-26s %s\n", row.figure.c_str(), v.c_str(), f.c_str(),
                    ratio.c_str(), row.target.c_str(), met);
    }
}

} // namespace
} // namespace velmor::bench

int main(int argc, char** argv) {
    using namespace velmor::bench;
    // --only=floor,startup,program runs a part; --quick a tenth of everything; --keep=DIR keeps
    // the program's raw log (notes, ticks, input events, marks; see velmor_bench.cpp) there.
    std::string only = "floor,startup,program";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            plan = {3, 100, 100, 2s, 1, plan.keep};
            for (Tempo& tempo : tempos) {
                tempo.steps /= 10;
                tempo.minSeconds /= 10;
                tempo.floorSeconds /= 10;
            }
        } else if (arg.starts_with("--only=")) {
            only = arg.substr(7);
        } else if (arg.starts_with("--keep=")) {
            plan.keep = arg.substr(7);
        } else {
            std::fprintf(stderr, "usage: velmor_bench_run [--quick] [--only=floor,startup,program] "
                                 "[--keep=DIR]\n");
            return 2;
        }
    }
    const auto part = [&](const char* name) {
        return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    progress("JACK dummy server, " + std::to_string(kJackPeriod) + " frames at " +
             std::to_string(kJackRate) + " Hz, jack_midi_dump as the peer, Xvfb");
    JackServer jack(kJackRate, kJackPeriod);
    if (!jack.ok()) {
        std::fprintf(stderr, "bench: JACK did not start:\n%s\n", jack.log().c_str());
        return 1;
    }
    MidiDump dump(jack);
    Xvfb xvfb;
    if (!dump.ok() || !xvfb.ok()) {
        std::fprintf(stderr, "bench: the MIDI dump or Xvfb did not start\n%s\n",
                     xvfb.log().c_str());
        return 1;
    }
    JackClock clock(jack.name());
    FirstFrame watcher(xvfb.display());
    if (!clock.ok() || !watcher.ok()) {
        std::fprintf(stderr, "bench: the JACK clock client or the X watcher did not start\n");
        return 1;
    }

    if (part("floor")) {
        sleepFloor();
        timerFloor(xvfb, plan.timerFloorSeconds);
    }
    if (part("startup")) {
        progress("start-up: " + std::to_string(plan.startupRuns) +
                 " runs each of velmor and the minimal window, exec to first frame");
        startup(xvfb, jack, watcher);
    }
    if (part("program")) {
        const ProgramRun run = runVelmor(xvfb, jack, dump, clock, watcher);
        if (run.ok)
            analyse(run, clock);
    }
    // The server's own account of the run, for the overruns counted above: its messages from
    // the engine and the driver ("JackEngine::XRun: client = ... was not finished"), counted.
    {
        std::map<std::string, int> messages;
        std::istringstream in(jack.log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("::") == std::string::npos)
                continue;
            // Numbers vary from message to message; the text says what happened.
            std::string text;
            for (const char c : line)
                if (!std::isdigit(static_cast<unsigned char>(c)))
                    text += c;
            ++messages[text];
        }
        for (const auto& [text, count] : messages)
            progress("jackd said " + std::to_string(count) + "x: " + text);
    }
    table();
    return 0;
}
