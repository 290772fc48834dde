// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace velmor::test {

// A JACK client of the harness that ties the server's frame counter to the steady clock, and
// that hears what the program sends at the server's own frame counter.
//
// Every cycle it is run in, it records the cycle's first frame and the time the server gives
// for it (jack_get_cycle_times). Once listen() has connected it to the program's output, it
// also records every MIDI event arriving there, at jack_last_frame_time() plus the event's
// offset in the cycle: the frame at which any receiving client of the server, the program's
// chosen peer included, has the event in its buffer.
class JackClock {
public:
    JackClock(const std::string& server);
    ~JackClock();
    JackClock(const JackClock&) = delete;
    JackClock& operator=(const JackClock&) = delete;
    bool ok() const { return ok_; }

    // Registers an input port and connects every MIDI output of the clients whose name starts
    // with `client` to it. Call it once the program has chosen its own peer: a new input port
    // would otherwise be a destination the program can pick.
    bool listen(const std::string& client);

    struct Cycle {
        std::uint32_t frame; // the cycle's first frame
        std::uint64_t usecs; // when it began, on JACK's clock (jack_get_time)
    };
    struct Event {
        std::uint32_t frame; // server frame
        std::uint8_t size;
        std::uint8_t bytes[3];
    };
    std::vector<Cycle> cycles() const;
    std::vector<Event> events() const;
    // Cycles in which the server reported an overrun.
    std::uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    // JACK's clock minus the steady clock, in nanoseconds, measured when the client opened.
    std::int64_t jackMinusSteadyNs() const { return jackMinusSteadyNs_; }
    // The same, measured now.
    static std::int64_t measureJackMinusSteadyNs();
    // The steady-clock moment of server frame `frame`, between the start times of the recorded
    // cycles around it; nullopt outside them.
    std::optional<std::int64_t> frameToSteadyNs(std::uint32_t frame) const;
    // The other way: the server frame being started at steady-clock moment `ns`.
    std::optional<std::uint32_t> steadyNsToFrame(std::int64_t ns) const;

private:
    static int processThunk(std::uint32_t frames, void* self);
    static int xrunThunk(void* self);
    int process(std::uint32_t frames);

    _jack_client* client_ = nullptr;
    bool ok_ = false;
    std::int64_t jackMinusSteadyNs_ = 0;
    std::atomic<_jack_port*> input_{nullptr};
    // Written by the process thread only; the counts publish how many entries are complete.
    std::unique_ptr<Cycle[]> cycles_;
    std::unique_ptr<Event[]> events_;
    std::atomic<std::size_t> cycleCount_{0};
    std::atomic<std::size_t> eventCount_{0};
    std::atomic<std::uint64_t> xruns_{0};
    mutable std::vector<Cycle> sorted_; // a copy for frameToSteadyNs
};

} // namespace velmor::test
