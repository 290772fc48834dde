// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// velmor_pipewire_host_figures: the built-in synthesizer's figures on a PipeWire session of
// this machine (PipeWireHost), beside a plain FluidSynth client (pw-jack fluidsynth -a jack)
// in the same session, for the benchmark's tables; by hand, never under ctest.
//
//     velmor_pipewire_host_figures [PRESSES [QUANTUM]]
//
// QUANTUM (128 by default, what the program asks for) is asked of both through
// PIPEWIRE_LATENCY.
// Key to sound: from the key press (XTEST, stamped as it leaves; for FluidSynth, the
// "noteon" written to its shell) to the note's onset on sink A's monitor, dated by the
// recorder's cycles, less one quantum: the monitor gives a cycle's audio in the next one,
// so the figure is when the sink took it. Dropouts: runs of 64 or more silent samples
// between the onset of a note and the next press, with sound again after them: cycles the
// sink played nothing. The notes are left to ring (no note-off), as the program plays them. Move:
// from the default sink set to B until the stream's ports are linked to B.
#include "bench/Onset.h"
#include "bench/XTestKeys.h"
#include "tests/desktop/Recording.h"
#include "tests/e2e/RunningVelmor.h"
#include "tests/support/PipeWireHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace velmor;
using namespace velmor::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = kRecordingRate;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The recorder's marks: frame index and the cycle's start in microseconds.
struct Mark {
    std::uint64_t frame;
    std::uint64_t usecs;
};

std::vector<Mark> readMarks(const std::string& path) {
    std::vector<Mark> marks;
    std::ifstream in(path);
    for (Mark mark{}; in >> mark.frame >> mark.usecs;)
        marks.push_back(mark);
    return marks;
}

// The steady-clock nanoseconds of frame `frame`, from the mark nearest to it.
double frameNs(const std::vector<Mark>& marks, std::size_t frame) {
    const Mark* best = &marks.front();
    for (const Mark& mark : marks)
        if (std::llabs(static_cast<long long>(mark.frame) - static_cast<long long>(frame)) <
            std::llabs(static_cast<long long>(best->frame) - static_cast<long long>(frame)))
            best = &mark;
    return static_cast<double>(best->usecs) * 1000.0 +
           (static_cast<double>(frame) - static_cast<double>(best->frame)) * 1e9 / kRate;
}

// The frame at steady-clock nanoseconds `ns`.
std::size_t frameAt(const std::vector<Mark>& marks, std::int64_t ns) {
    const Mark& last = marks.back();
    const double frames =
        (static_cast<double>(ns) - static_cast<double>(last.usecs) * 1000.0) * kRate / 1e9;
    return static_cast<std::size_t>(std::max(0.0, static_cast<double>(last.frame) + frames));
}

// Holes in a sounding note: runs of 64 or more silent samples with sound again after them.
std::size_t dropouts(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    std::size_t run = 0;
    to = std::min(to, samples.size());
    for (std::size_t i = from; i < to; ++i) {
        if (samples[i] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= 64 && std::abs(samples[i]) > 0.0f)
            ++count;
        run = 0;
    }
    return count;
}

struct Figures {
    std::vector<double> latencyMs;
    std::size_t missed = 0;
    std::size_t dropouts = 0;
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Figures measure(const Recording& recording, const std::string& marksPath,
                const std::vector<std::int64_t>& presses, double quantumMs) {
    constexpr std::size_t kNoteFrames = kRate; // a note's stretch, shorter than between presses
    Figures figures;
    const std::vector<float> samples = recording.samples();
    const std::vector<Mark> marks = readMarks(marksPath);
    if (marks.empty())
        return figures;
    for (std::int64_t press : presses) {
        const std::size_t from = frameAt(marks, press);
        const auto found = bench::findOnset(samples, from, from + kRate / 2, kRate / 20,
                                            bench::kOverTail, bench::kSilence, kRate);
        if (!found) {
            ++figures.missed;
            continue;
        }
        figures.latencyMs.push_back(
            (frameNs(marks, found->index) - static_cast<double>(press)) / 1e6 - quantumMs);
        figures.dropouts += dropouts(samples, found->index, found->index + kNoteFrames);
    }
    return figures;
}

void print(const char* who, const Figures& figures) {
    std::vector<double> sorted = figures.latencyMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: key to sound median %.2f ms (min %.2f, max %.2f) over %zu notes, %zu not "
                "found, %zu dropouts\n",
                who, median(sorted), sorted.empty() ? 0 : sorted.front(),
                sorted.empty() ? 0 : sorted.back(), sorted.size(), figures.missed,
                figures.dropouts);
}

} // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 20;
    const int quantum = argc > 2 ? std::atoi(argv[2]) : 128;
    const std::string latency = std::to_string(quantum) + "/48000";
    PipeWireHost host;
    if (!host.ok()) {
        std::fprintf(stderr, "the session did not start: %s\n%s", host.failure().c_str(),
                     host.log().c_str());
        return 1;
    }
    TempDir dir;
    const double quantumMs = quantum * 1000.0 / kRate;

    // VELMOR, typed through XTEST.
    {
        const std::string marks = dir.path() + "/velmor-marks";
        Recording recording(host.recorder(0, marks));
        RunningVelmor::Launch launch;
        launch.withJack = false;
        launch.env = host.env();
        launch.env["JACK_DEFAULT_SERVER"] = "velmor-none-" + std::to_string(::getpid());
        launch.env["PIPEWIRE_LATENCY"] = latency;
        RunningVelmor velmor(launch);
        if (!recording.start(20s) || !velmor.ok()) {
            std::fprintf(stderr, "VELMOR or the recorder did not start: %s\n%s",
                         velmor.failure().c_str(), recording.log().c_str());
            return 1;
        }
        waitUntil([&] { return host.linkedSinks("VELMOR") == std::vector<int>{0}; }, 20s);
        bench::XTestKeys keys(velmor.display().display());
        keys.focus(velmor.window());
        std::this_thread::sleep_for(1s);
        std::vector<std::int64_t> stamps;
        for (int i = 0; i < presses; ++i) {
            const char key = bench::kOnsetKeys[i % (sizeof bench::kOnsetKeys - 1)];
            stamps.push_back(keys.key(key, true));
            std::this_thread::sleep_for(100ms);
            keys.key(key, false);
            std::this_thread::sleep_for(1100ms);
        }
        std::printf("quantum %d\n", quantum);
        print("VELMOR", measure(recording, marks, stamps, quantumMs));

        // The move to the other sink, while it plays.
        const auto set = Clock::now();
        host.setDefaultSink(1, 10s);
        waitUntil([&] { return host.linkedSinks("VELMOR") == std::vector<int>{1}; }, 10s);
        std::printf("VELMOR: linked to the new default sink %.0f ms after it was set\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - set).count());
        host.setDefaultSink(0, 10s);
    }

    // A plain FluidSynth client through pw-jack at the same quantum, fed through its shell.
    {
        const std::string marks = dir.path() + "/fluidsynth-marks";
        const std::string fifo = dir.path() + "/shell";
        ::mkfifo(fifo.c_str(), 0600);
        Recording recording(host.recorder(0, marks));
        std::vector<std::string> command = {"env"};
        for (const auto& [name, value] : host.env())
            command.push_back(name + "=" + value);
        const std::string shell = "exec pw-jack fluidsynth -a jack -j -q -g 0.5 -r 48000 "
                                  "/usr/share/sounds/sf2/FluidR3_GM.sf2 < " +
                                  fifo;
        command.insert(command.end(), {"PIPEWIRE_LATENCY=" + latency, "sh", "-c", shell});
        Process::Options options;
        options.stdoutPath = options.stderrPath = dir.path() + "/fluidsynth.log";
        Process fluidsynth(command, options);
        const int in = ::open(fifo.c_str(), O_WRONLY);
        if (in < 0 || !recording.start(20s)) {
            std::fprintf(stderr, "fluidsynth or the recorder did not start\n");
            return 1;
        }
        waitUntil([&] { return host.linkedSinks("fluidsynth") == std::vector<int>{0}; }, 20s);
        std::this_thread::sleep_for(1s);
        std::vector<std::int64_t> stamps;
        for (int i = 0; i < presses; ++i) {
            const int note = 60 + i % 16;
            const std::string on = "noteon 0 " + std::to_string(note) + " 100\n";
            stamps.push_back(nowNs());
            if (::write(in, on.data(), on.size()) < 0)
                break;
            std::this_thread::sleep_for(1200ms);
        }
        print("fluidsynth", measure(recording, marks, stamps, quantumMs));
        ::close(in);
    }
    return 0;
}
