// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramLog.h"
#include "tests/support/RunningVelmor.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

class FirstFrame;

// One process's CPU over a span, split by thread.
struct CpuSplit {
    double total = 0;  // share of one core, percent
    double ticks = 0;  // the same from utime + stime, counted in clock ticks
    double main = 0;   // the GUI thread
    double jack = 0;   // libjack's process thread
    double others = 0; // the rest
    double mainWakes = 0;
    double jackWakes = 0;
};

// The scripted run of the benchmark's build of the program: idle, clicks, typing, the three
// tempos, with jack_midi_dump as its peer.
struct ProgramRun {
    ProgramLog log;
    std::int64_t execNs = 0;                  // just before the program was started
    std::optional<std::int64_t> firstFrameNs; // from execNs
    std::vector<MidiEvent> events;            // what the peer received
    CpuSplit idle;
    CpuSplit oneMs;
    std::int64_t idleBegin = 0;
    std::int64_t idleEnd = 0;
    bool ok = false;
};

// The benchmark's build of the program (velmor_bench.cpp), scripted through its FIFO.
class BenchProgram {
public:
    BenchProgram(const Xvfb& xvfb, const JackServer& jack);
    pid_t pid() const { return process_->pid(); }
    const std::string& dir() const { return dir_.path(); }
    // One command; without blocking: a program that has gone away leaves no reader.
    void send(const std::string& command) const;
    // Until "done NAME" is in its status file.
    bool waitFor(const std::string& name, std::chrono::milliseconds timeout) const;
    std::optional<int> wait(std::chrono::milliseconds timeout) { return process_->wait(timeout); }
    std::string errors() const;

private:
    TempDir dir_;
    std::string fifo_;
    std::unique_ptr<Process> process_;
};

bool isNoteOn(const MidiEvent& event);

// How the harness starts a program: on the display and the JACK server, its standard output
// and error in the files "stdout" and "stderr" of `dir`.
Process::Options programOptions(const Xvfb& xvfb, const JackServer& jack, const std::string& dir);

// The real program on the harness's display, with `launch`'s JACK server and environment: its
// start deferred to startWatched(), and no window awaited (the watcher sees it).
RunningVelmor::Launch onHarness(Xvfb& xvfb, RunningVelmor::Launch launch = {});
// Starts the program of an onHarness() launch: the nanoseconds from the start to its window's
// first frame (FirstFrame::measure), or nullopt when none came within `timeout`.
std::optional<std::int64_t>
startWatched(RunningVelmor& velmor, FirstFrame& watcher,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));
// What the program printed so far: the output's description, warnings.
std::string said(const RunningVelmor& velmor);

// Whether a port whose name starts with `prefix` is listed on `jack`, asked of jack_lsp: no
// client of the harness's own stays open on a server that is about to be killed.
bool portListed(const JackServer& jack, const std::string& prefix);

// Each line of `text`, what the program said, as a progress line of its own.
void echo(const std::string& text);
// The count the program prints at its exit when notes never reached its synthesizer
// ("VELMOR dropped N notes on the way to its synthesizer"); nullopt when it printed none.
std::optional<double> droppedCount(const std::string& said);

// E X I T, the box dismissed, the end (exitAndTime, 10 s for each step): the program's
// own part in milliseconds, the box's wait for the Return left out; nullopt, said in a
// progress line, when a step failed.
std::optional<double> exitThroughTheBox(RunningVelmor& velmor);

} // namespace velmor::test
