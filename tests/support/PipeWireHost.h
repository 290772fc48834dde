// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A PipeWire session of the test's own on this machine: a session bus (dbus-daemon), PipeWire
// with two null sinks that drive the graph at the smallest quantum a stream asks for (no
// virtual machine's minimum), and WirePlumber, which links streams to the default sink and
// moves them when it changes. Everything lives in a private runtime directory, so that the
// session meets no other on the machine; clients reach it through env().
//
// The constructor returns once WirePlumber has chosen sink 0 as the default (or something
// failed; see ok()). The destructor stops what it started, by PID.
class PipeWireHost {
public:
    static constexpr int kSinks = 2;

    PipeWireHost();
    ~PipeWireHost();
    PipeWireHost(const PipeWireHost&) = delete;
    PipeWireHost& operator=(const PipeWireHost&) = delete;

    // The session came up (bus, PipeWire, WirePlumber, the default sink) and still runs.
    bool ok();
    // Why it did not come up, and the servers' own output, for a failure message.
    std::string failure() const;
    std::string log() const;
    // For a client of the session: XDG_RUNTIME_DIR.
    std::map<std::string, std::string> env() const;

    // Sink `sink`'s node name, e.g. "velmor-rig-a", and its description, which is its name on
    // PipeWire's JACK (its monitor ports are "<description>:monitor_FL" and "..._FR").
    static std::string sinkName(int sink);
    static std::string sinkDescription(int sink);
    // A recorder of what sink `sink` plays, for Recording: velmor_jack_recorder on its
    // monitor ports through pw-jack, a follower that does not hold the quantum. With
    // `marks`, it dates its cycles there (see jack_recorder.cpp).
    // The command line sets its environment.
    std::vector<std::string> recorder(int sink, const std::string& marks = {}) const;

    // Makes sink `sink` the default, as a desktop's sound settings do; true once WirePlumber
    // has taken it.
    bool setDefaultSink(int sink, std::chrono::milliseconds timeout);
    // Removes sink `sink` from the graph, as a headset unplugged; true once it is gone.
    bool removeSink(int sink);
    // The sinks the playback ports of node `node` are linked to, by sink index.
    std::vector<int> linkedSinks(const std::string& node) const;

    // Kills WirePlumber and PipeWire (SIGKILL: a daemon that crashed); returns once both have
    // ended. start() brings them up again, as the constructor did; false with failure().
    void kill();
    bool start();
    // Sends `sig` to PipeWire alone and returns: SIGSTOP and SIGCONT for a daemon that stops
    // answering, its socket still accepting.
    void signal(int sig);

private:
    bool fail(const std::string& why);
    std::optional<std::string> defaultSink() const;
    // Sink `sink`'s object id, while it is there.
    std::optional<std::string> sinkId(int sink) const;

    std::unique_ptr<TempDir> dir_;
    std::string runtime_;
    std::string failure_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<Process> pipewire_;
    std::unique_ptr<Process> wireplumber_;
    int starts_ = 0;
};

// A line of a recorder's marks (PipeWireHost::recorder with `marks`): the index of the first
// frame of a cycle, and that cycle's start in microseconds on CLOCK_MONOTONIC, the steady
// clock here.
struct RecorderMark {
    std::uint64_t frame;
    std::uint64_t usecs;
};
// The marks written to `path` so far.
std::vector<RecorderMark> readRecorderMarks(const std::string& path);
// The steady-clock nanoseconds of frame `frame` of a recording at `rate`, from the mark
// nearest to it; `marks` must not be empty.
double frameSteadyNs(const std::vector<RecorderMark>& marks, std::size_t frame, int rate);
// The frame recorded at steady-clock nanoseconds `ns`, from the last mark (0 before the
// recording); `marks` must not be empty.
std::size_t frameAtSteadyNs(const std::vector<RecorderMark>& marks, std::int64_t ns, int rate);

} // namespace velmor::test
