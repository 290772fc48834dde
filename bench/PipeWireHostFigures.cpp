// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The built-in synthesizer on a PipeWire session of this machine (PipeWireHost: a runtime
// directory and bus of its own, two null sinks, WirePlumber), beside a plain FluidSynth client
// (pw-jack fluidsynth -a jack) in the same session, both asked for a quantum of 128 frames
// through PIPEWIRE_LATENCY (what the program asks for).
//
// Key to sound: from the key press (XTEST, stamped as it leaves; for FluidSynth, the "noteon"
// written to its shell) to the note's onset on sink A's monitor, dated by the recorder's
// cycles, less one quantum: the monitor gives a cycle's audio in the next one, so the figure
// is when the sink took it. From silence: a start of the program for each note. Over the
// notes before: one start, the notes left to ring (no note-off), as the program plays them.
// Dropouts: runs of 64 or more silent samples in the second after a note's onset, with sound again
// after them: cycles the sink played nothing. Move: from the default sink set to the other one
// until the program's stream is linked to it, back and forth.
#include "bench/Figures.h"
#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/JackKeyboard.h"
#include "tests/support/PipeWireHost.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Recording.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Tone.h"
#include "tests/support/XTestKeys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::PipeWireHost;
using test::Process;
using test::Recording;
using test::RunningVelmor;
using test::TempDir;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = test::kRecordingRate;
constexpr int kQuantum = 128;
constexpr std::size_t kHoleSamples = 64;
constexpr auto kGap = 1200ms; // between presses: a note's stretch is the second after its onset
// How long a MIDI keyboard's note is held; its dropouts are counted until 10 ms before that.
constexpr auto kKeyHeld = 300ms;
constexpr const char* kSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Holes in a sounding note: runs of kHoleSamples or more silent samples with sound after them.
std::size_t holes(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    std::size_t run = 0;
    to = std::min(to, samples.size());
    for (std::size_t i = from; i < to; ++i) {
        if (samples[i] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= kHoleSamples)
            ++count;
        run = 0;
    }
    return count;
}

// What a recording heard of the presses made while it ran.
struct Heard {
    std::vector<double> latencies;
    std::size_t unheard = 0;
    std::size_t dropouts = 0;
};

// Adds the key to sound of each of `presses` (numbered from `first` on in the progress lines of
// `figure`) to `heard`, the presses with no onset within 500 ms, and the dropouts in the `heldMs`
// after each onset (a released note's tail fades into silence and the dither of its reverb).
void listen(Heard& heard, Figure figure, std::size_t first, const Recording& recording,
            const std::string& marksPath, const std::vector<std::int64_t>& presses,
            int heldMs = 1000) {
    const std::vector<float> samples = recording.samples();
    const std::vector<test::RecorderMark> marks = test::readRecorderMarks(marksPath);
    if (marks.empty()) {
        progress("  " + nameOf(figure) + ": the recorder dated no cycle");
        heard.unheard += presses.size();
        return;
    }
    const double quantumMs = kQuantum * 1000.0 / kRate;
    const auto tail = static_cast<std::size_t>(kRate * kTailWindowMs / 1000);
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const std::size_t from = test::frameAtSteadyNs(marks, presses[i], kRate);
        const auto found =
            findOnset(samples, from, from + kRate / 2, tail, kOverTail, kSilence, kRate);
        if (!found) {
            progress("  " + nameOf(figure) + ": no onset within 500 ms of press " +
                     std::to_string(first + i));
            ++heard.unheard;
            continue;
        }
        heard.latencies.push_back(
            (test::frameSteadyNs(marks, found->index, kRate) - static_cast<double>(presses[i])) /
                1e6 -
            quantumMs);
        const std::size_t count = holes(
            samples, found->index, found->index + static_cast<std::size_t>(kRate) * heldMs / 1000);
        if (count > 0)
            progress("  " + nameOf(figure) + ": " + std::to_string(count) +
                     " dropouts after press " + std::to_string(first + i));
        heard.dropouts += count;
    }
}

void reportHeard(Figure figure, const Heard& heard) {
    bench::reportHeard(figure, heard.latencies, heard.unheard);
}

// A start of the program on the session, recorded on sink A's monitor, its window focused for
// XTEST's keys.
class SessionVelmor {
public:
    // `pipeWireJack`: the program run through pw-jack, so that its MIDI input (and its JACK
    // clients) are PipeWire's.
    SessionVelmor(const PipeWireHost& host, const std::string& marks, bool pipeWireJack = false)
        : recording_(host.recorder(0, marks)), velmor_(launch(host, pipeWireJack)) {
        if (!recording_.start(20s) || !velmor_.ok()) {
            failure_ = "VELMOR or the recorder did not start: " + velmor_.failure() + " " +
                       recording_.log();
            return;
        }
        if (!waitUntil([&] { return host.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s)) {
            failure_ = "VELMOR's stream was not linked to sink A within 20 s";
            return;
        }
        keys_ = std::make_unique<XTestKeys>(velmor_.display().display());
        if (!keys_->ok()) {
            failure_ = "XTEST did not open on the program's display";
            return;
        }
        keys_->focus(velmor_.window());
    }
    const std::string& failure() const { return failure_; }
    const Recording& recording() const { return recording_; }
    const RunningVelmor& velmor() const { return velmor_; }

    // Presses and releases the key of note `i`; the press's stamp.
    std::int64_t press(int i) {
        const char key = kOnsetKeys[i % (sizeof kOnsetKeys - 1)];
        const std::int64_t stamp = keys_->key(key, true);
        std::this_thread::sleep_for(100ms);
        keys_->key(key, false);
        return stamp;
    }

private:
    static RunningVelmor::Launch launch(const PipeWireHost& host, bool pipeWireJack) {
        RunningVelmor::Launch launch;
        launch.withJack = false;
        if (pipeWireJack)
            launch.command = {"pw-jack", VELMOR_BINARY};
        launch.env = host.env();
        launch.env["JACK_DEFAULT_SERVER"] = "velmor-none-" + std::to_string(::getpid());
        launch.env["PIPEWIRE_LATENCY"] = std::to_string(kQuantum) + "/48000";
        return launch;
    }

    Recording recording_;
    RunningVelmor velmor_;
    std::unique_ptr<XTestKeys> keys_;
    std::string failure_;
};

// From silence: a start of the program for each note, its key pressed a second after its
// stream is linked.
void velmorFromSilence(const PipeWireHost& host, const std::string& dir) {
    progress("  VELMOR from silence: " + std::to_string(plan.soundNotes) + " starts, a note each");
    Heard heard;
    for (int i = 0; i < plan.soundNotes; ++i) {
        const std::string marks = dir + "/silence-marks-" + std::to_string(i);
        SessionVelmor velmor(host, marks);
        if (!velmor.failure().empty()) {
            progress("  " + velmor.failure());
            ++heard.unheard;
            continue;
        }
        std::this_thread::sleep_for(1s);
        const std::int64_t stamp = velmor.press(i);
        std::this_thread::sleep_for(600ms);
        listen(heard, Figure::sound_key_to_pipewire_host, static_cast<std::size_t>(i),
               velmor.recording(), marks, {stamp});
    }
    reportHeard(Figure::sound_key_to_pipewire_host, heard);
}

// Over the notes before, in one start, typed through XTEST; then its stream moved between the
// sinks.
void velmorFigures(PipeWireHost& host, const std::string& dir) {
    progress("  VELMOR over the notes before: one start, " + std::to_string(plan.soundNotes) +
             " notes " + std::to_string(kGap.count()) + " ms apart");
    const std::string marks = dir + "/velmor-marks";
    SessionVelmor velmor(host, marks);
    if (!velmor.failure().empty()) {
        progress("  " + velmor.failure());
        return;
    }
    std::this_thread::sleep_for(1s);
    std::vector<std::int64_t> presses;
    for (int i = 0; i < plan.soundNotes; ++i) {
        presses.push_back(velmor.press(i));
        std::this_thread::sleep_for(kGap - 100ms);
    }
    Heard heard;
    listen(heard, Figure::sound_key_to_pipewire_host, 0, velmor.recording(), marks, presses);
    reportHeard(Figure::sound_key_to_pipewire_host_over_tail, heard);
    report(Figure::sound_key_to_pipewire_host_dropouts, static_cast<double>(heard.dropouts));

    // The moves, while the notes still ring: to B, back to A, and so on.
    const int moves = std::max(2, plan.soundNotes / 8);
    progress("  VELMOR: " + std::to_string(moves) + " moves of the default sink");
    std::vector<double> moveMs;
    for (int i = 0; i < moves; ++i) {
        const int sink = (i + 1) % PipeWireHost::kSinks;
        const auto set = Clock::now();
        if (!host.setDefaultSink(sink, 10s)) {
            progress("  WirePlumber did not take sink " + PipeWireHost::sinkName(sink) +
                     " as the default within 10 s");
            break;
        }
        if (!waitUntil([&] { return host.linkedSinks("VELMOR") == std::vector<int>{sink}; }, 10s)) {
            progress("  VELMOR's stream was not linked to " + PipeWireHost::sinkName(sink) +
                     " alone within 10 s");
            break;
        }
        moveMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - set).count());
        std::this_thread::sleep_for(300ms);
    }
    reportSpread(Figure::sound_pipewire_host_move, moveMs);
    host.setDefaultSink(0, 10s);
}

// The same notes on a plain FluidSynth client through pw-jack, fed through its shell.
void fluidsynthFigures(const PipeWireHost& host, const std::string& dir) {
    progress("  FluidSynth (pw-jack fluidsynth -a jack): " + std::to_string(plan.soundNotes) +
             " notes through its shell");
    const std::string marks = dir + "/fluidsynth-marks";
    const std::string fifo = dir + "/shell";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        progress("  no FIFO for FluidSynth's shell");
        return;
    }
    Recording recording(host.recorder(0, marks));
    std::vector<std::string> command = {"env"};
    for (const auto& [name, value] : host.env())
        command.push_back(name + "=" + value);
    command.insert(command.end(),
                   {"PIPEWIRE_LATENCY=" + std::to_string(kQuantum) + "/48000", "sh", "-c",
                    std::string("exec pw-jack fluidsynth -a jack -j -q -g 0.5 -r 48000 ") +
                        kSoundfont + " < " + fifo});
    Process::Options options;
    options.stdoutPath = options.stderrPath = dir + "/fluidsynth.log";
    Process fluidsynth(command, options);
    // Not a blocking open: a shell that never came up would hold the bench here for good.
    int in = -1;
    waitUntil(
        [&] {
            in = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return in >= 0 || !fluidsynth.running();
        },
        20s);
    if (in < 0 || !recording.start(20s)) {
        progress("  FluidSynth or the recorder did not start: " +
                 test::readFile(dir + "/fluidsynth.log") + recording.log());
        if (in >= 0)
            ::close(in);
        return;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    if (!waitUntil([&] { return host.linkedSinks("fluidsynth") == std::vector<int>{0}; }, 20s)) {
        progress("  FluidSynth was not linked to sink A within 20 s: " +
                 test::readFile(dir + "/fluidsynth.log"));
        ::close(in);
        return;
    }
    std::this_thread::sleep_for(1s);
    std::vector<std::int64_t> presses;
    for (int i = 0; i < plan.soundNotes; ++i) {
        const std::string on = "noteon 0 " + std::to_string(60 + i % 16) + " 100\n";
        presses.push_back(steadyNowNs());
        if (::write(in, on.data(), on.size()) < 0) {
            presses.pop_back();
            progress("  FluidSynth's shell closed");
            break;
        }
        std::this_thread::sleep_for(kGap);
    }
    Heard heard;
    listen(heard, Figure::sound_key_to_pipewire_host_fluidsynth_over_tail, 0, recording, marks,
           presses);
    reportHeard(Figure::sound_key_to_pipewire_host_fluidsynth_over_tail, heard);
    report(Figure::sound_key_to_pipewire_host_fluidsynth_dropouts,
           static_cast<double>(heard.dropouts));
    ::close(in);
}

// A MIDI keyboard (velmor_jack_keyboard through pw-jack) plugged in once the program's input is
// listed: from each note-on's cycle start, on the same clock as the recorder's marks, to the
// onset, less the quantum the monitor adds, as for the keys.
void keyboardFigures(const PipeWireHost& host, const std::string& dir) {
    progress("  a MIDI keyboard through pw-jack: " + std::to_string(plan.soundNotes) +
             " notes about 1.2 s apart, each held " + std::to_string(kKeyHeld.count()) + " ms");
    const std::string marks = dir + "/keyboard-marks";
    SessionVelmor velmor(host, marks, true);
    if (!velmor.failure().empty()) {
        progress("  " + velmor.failure());
        return;
    }
    std::map<std::string, std::string> env = host.env();
    env["PIPEWIRE_LATENCY"] = std::to_string(kQuantum) + "/48000";
    const std::vector<std::string> pwJack = {"pw-jack"};
    const auto listed = [&] {
        const auto result = test::runProgram({"pw-jack", "jack_lsp"}, env, 5s);
        return result && result->out.find("VELMOR-keyboard:in\n") != std::string::npos;
    };
    // An input that never shows or never connects the keyboard: its notes go unheard.
    if (!waitUntil(listed, 20s))
        progress("  no VELMOR-keyboard:in on PipeWire's JACK; the program said: " +
                 velmor.velmor().errorOutput());
    test::Process::Options options;
    options.env = env;
    test::JackKeyboard keyboard("default", "velmor-bench-keys", options, pwJack);
    if (!keyboard.ok()) {
        progress("  the keyboard did not start: " + keyboard.log());
        return;
    }
    if (!keyboard.connectedTo("VELMOR-keyboard:in", 10s))
        progress("  the program did not connect " + keyboard.portName() +
                 " within 10 s; it said: " + velmor.velmor().errorOutput());
    report(Figure::keyboard_pipewire_host_quantum, kQuantum);
    report(Figure::keyboard_pipewire_host_quantum_ms, kQuantum * 1000.0 / kRate);
    std::this_thread::sleep_for(1s);
    std::mt19937 random(20270103);
    std::uniform_int_distribution<int> gapMs(1000, 1400);
    std::vector<std::int64_t> sent;
    int unsent = 0;
    for (int i = 0; i < plan.soundNotes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
        const auto note = static_cast<std::uint8_t>(60 + i % 16);
        if (const auto on = keyboard.playTimed({0x90, note, 100}))
            sent.push_back(on->usecs * 1000);
        else
            ++unsent;
        std::this_thread::sleep_for(kKeyHeld);
        keyboard.playTimed({0x80, note, 64});
    }
    std::this_thread::sleep_for(600ms);
    Heard heard;
    heard.unheard = static_cast<std::size_t>(unsent);
    listen(heard, Figure::keyboard_to_sound_pipewire_host, 0, velmor.recording(), marks, sent,
           static_cast<int>(kKeyHeld.count()) - 10);
    reportHeard(Figure::keyboard_to_sound_pipewire_host, heard);
    report(Figure::keyboard_to_sound_pipewire_host_dropouts_held,
           static_cast<double>(heard.dropouts));
    echo(said(velmor.velmor()));
}

} // namespace

void pipewireHostKeyboardFigures() {
    progress("PipeWire on this machine: a session of the bench's own (two null sinks, "
             "WirePlumber), a MIDI keyboard through pw-jack, quantum " +
             std::to_string(kQuantum) + " asked by VELMOR and by the keyboard");
    PipeWireHost host;
    if (!host.ok()) {
        progress("  the session did not start: " + host.failure());
        progress(host.log());
        return;
    }
    TempDir dir;
    keyboardFigures(host, dir.path());
}

void pipewireHostFigures() {
    progress("PipeWire on this machine: a session of the bench's own (two null sinks, "
             "WirePlumber), quantum " +
             std::to_string(kQuantum) + " asked by VELMOR and by FluidSynth");
    PipeWireHost host;
    if (!host.ok()) {
        progress("  the session did not start: " + host.failure());
        progress(host.log());
        return;
    }
    report(Figure::sound_pipewire_host_quantum, kQuantum);
    TempDir dir;
    velmorFromSilence(host, dir.path());
    velmorFigures(host, dir.path());
    fluidsynthFigures(host, dir.path());
}

} // namespace velmor::bench
