// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/JackClock.h"

#include "tests/support/ProcStats.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>

namespace velmor::test {
namespace {

// Cycles in 20 minutes at 256 frames and 48 kHz, and events: more than a run takes.
constexpr std::size_t kMaxCycles = 240000;
constexpr std::size_t kMaxEvents = 400000;

} // namespace

JackClock::JackClock(const std::string& server)
    : cycles_(std::make_unique<Cycle[]>(kMaxCycles)),
      events_(std::make_unique<Event[]>(kMaxEvents)) {
    jack_status_t status{};
    client_ = jack_client_open("velmor_clock",
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (!client_)
        return;
    if (jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_set_xrun_callback(client_, xrunThunk, this) != 0)
        return;

    jackMinusSteadyNs_ = measureJackMinusSteadyNs();
    ok_ = jack_activate(client_) == 0;
}

std::int64_t JackClock::measureJackMinusSteadyNs() {
    // The median of many readings, each taken between two readings of the steady clock.
    std::vector<double> offsets;
    for (int i = 0; i < 2001; ++i) {
        const std::int64_t before = steadyNowNs();
        const auto jack = static_cast<std::int64_t>(jack_get_time()) * 1000;
        const std::int64_t after = steadyNowNs();
        offsets.push_back(static_cast<double>(jack - (before + after) / 2));
    }
    return static_cast<std::int64_t>(percentile(offsets, 50).value_or(0));
}

JackClock::~JackClock() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackClock::listen(const std::string& client) {
    jack_port_t* port =
        jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port)
        return false;
    input_.store(port, std::memory_order_release);
    const std::string pattern = "^" + client + "[^:]*:";
    const char** sources =
        jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    bool connected = false;
    for (const char** source = sources; source && *source; ++source)
        connected = jack_connect(client_, *source, jack_port_name(port)) == 0 || connected;
    if (sources)
        jack_free(sources);
    return connected;
}

int JackClock::xrunThunk(void* self) {
    static_cast<JackClock*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int JackClock::processThunk(std::uint32_t frames, void* self) {
    return static_cast<JackClock*>(self)->process(frames);
}

int JackClock::process(std::uint32_t frames) {
    jack_nframes_t first = 0;
    jack_time_t usecs = 0;
    jack_time_t next = 0;
    float period = 0;
    if (jack_get_cycle_times(client_, &first, &usecs, &next, &period) != 0)
        return 0;
    const std::size_t n = cycleCount_.load(std::memory_order_relaxed);
    if (n < kMaxCycles) {
        cycles_[n] = {first, usecs};
        cycleCount_.store(n + 1, std::memory_order_release);
    }
    jack_port_t* input = input_.load(std::memory_order_acquire);
    if (!input)
        return 0;
    void* buffer = jack_port_get_buffer(input, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    std::size_t e = eventCount_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count && e < kMaxEvents; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        Event& out = events_[e++];
        out.frame = first + event.time;
        out.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 3));
        std::copy_n(event.buffer, out.size, out.bytes);
    }
    eventCount_.store(e, std::memory_order_release);
    return 0;
}

std::vector<JackClock::Cycle> JackClock::cycles() const {
    const std::size_t n = cycleCount_.load(std::memory_order_acquire);
    return {cycles_.get(), cycles_.get() + n};
}

std::vector<JackClock::Event> JackClock::events() const {
    const std::size_t n = eventCount_.load(std::memory_order_acquire);
    return {events_.get(), events_.get() + n};
}

std::optional<std::int64_t> JackClock::frameToSteadyNs(std::uint32_t frame) const {
    if (sorted_.size() != cycleCount_.load(std::memory_order_acquire))
        sorted_ = cycles();
    // The frame counter does not wrap within a run (2^32 frames are a day at 48 kHz).
    const auto after =
        std::upper_bound(sorted_.begin(), sorted_.end(), frame,
                         [](std::uint32_t f, const Cycle& c) { return f < c.frame; });
    if (after == sorted_.begin() || after == sorted_.end())
        return std::nullopt;
    const Cycle& cycle = *(after - 1);
    const double fraction =
        static_cast<double>(frame - cycle.frame) / static_cast<double>(after->frame - cycle.frame);
    const double usecs = static_cast<double>(cycle.usecs) +
                         fraction * static_cast<double>(after->usecs - cycle.usecs);
    return static_cast<std::int64_t>(usecs * 1000.0) - jackMinusSteadyNs_;
}

std::optional<std::uint32_t> JackClock::steadyNsToFrame(std::int64_t ns) const {
    if (sorted_.size() != cycleCount_.load(std::memory_order_acquire))
        sorted_ = cycles();
    const double usecs = static_cast<double>(ns + jackMinusSteadyNs_) / 1000.0;
    const auto after =
        std::upper_bound(sorted_.begin(), sorted_.end(), usecs,
                         [](double u, const Cycle& c) { return u < static_cast<double>(c.usecs); });
    if (after == sorted_.begin() || after == sorted_.end())
        return std::nullopt;
    const Cycle& cycle = *(after - 1);
    const double fraction = (usecs - static_cast<double>(cycle.usecs)) /
                            static_cast<double>(after->usecs - cycle.usecs);
    return cycle.frame +
           static_cast<std::uint32_t>(fraction * static_cast<double>(after->frame - cycle.frame));
}

} // namespace velmor::test
