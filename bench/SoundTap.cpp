// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/SoundTap.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velmor::bench {
namespace {

// Six minutes at 48 kHz: more than the sound's part of a run takes.
constexpr std::size_t kSeconds = 360;

} // namespace

SoundTap::SoundTap(const std::string& server) {
    jack_status_t status{};
    client_ = jack_client_open("velmor_tap",
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (!client_)
        return;
    sampleRate_ = static_cast<int>(jack_get_sample_rate(client_));
    period_ = static_cast<int>(jack_get_buffer_size(client_));
    capacity_ = kSeconds * static_cast<std::size_t>(sampleRate_);
    buffer_ = std::make_unique<float[]>(capacity_);
    inputs_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!inputs_[0] || !inputs_[1] || jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_set_xrun_callback(client_, xrunThunk, this) != 0)
        return;
    ok_ = jack_activate(client_) == 0;
}

SoundTap::~SoundTap() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::vector<std::string> SoundTap::connect(const std::string& client,
                                           std::chrono::milliseconds timeout) {
    connected_.store(false, std::memory_order_release);
    watchConnection_.store(true, std::memory_order_release);
    const std::string pattern = "^" + client + ":";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto nextTry = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        // The port list and a port's connections are read from the server's shared memory;
        // polling them asks the server nothing.
        std::vector<std::string> sources;
        if (const char** ports = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsOutput)) {
            for (const char** port = ports; *port && sources.size() < 2; ++port)
                sources.emplace_back(*port);
            jack_free(ports);
        }
        // A connection takes only once the client is active: once it has connected its
        // outputs itself, or failing that, a try every 5 ms (each refused try is a request
        // to the server and a line in its log).
        bool active = false;
        for (const std::string& source : sources)
            if (jack_port_t* port = jack_port_by_name(client_, source.c_str()))
                active = active || jack_port_connected(port) > 0;
        if (!sources.empty() && (active || std::chrono::steady_clock::now() >= nextTry)) {
            std::vector<std::string> connected;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                const int result =
                    jack_connect(client_, sources[i].c_str(), jack_port_name(inputs_[i]));
                if (result == 0 || result == EEXIST)
                    connected.push_back(sources[i]);
            }
            if (connected.size() == sources.size())
                return connected;
            nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return {};
}

bool SoundTap::gone(const std::string& client, std::chrono::milliseconds timeout) {
    const std::string pattern = "^" + client + ":";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const char** ports = jack_get_ports(client_, pattern.c_str(), nullptr, 0);
        if (!ports)
            return true;
        jack_free(ports);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
SoundTap::playbackLatency(const std::string& port) const {
    jack_port_t* found = jack_port_by_name(client_, port.c_str());
    if (!found)
        return std::nullopt;
    jack_latency_range_t range{};
    jack_port_get_latency_range(found, JackPlaybackLatency, &range);
    const std::uint32_t min = range.min;
    const std::uint32_t max = range.max;
    return std::make_pair(min, max);
}

void SoundTap::disconnect() {
    watchConnection_.store(false, std::memory_order_release);
    connected_.store(false, std::memory_order_release);
    for (jack_port_t* input : inputs_)
        jack_port_disconnect(client_, input);
}

std::optional<std::uint32_t> SoundTap::connectedFrame() const {
    if (!connected_.load(std::memory_order_acquire))
        return std::nullopt;
    return connectedFrame_.load(std::memory_order_acquire);
}

int SoundTap::processThunk(std::uint32_t frames, void* self) {
    return static_cast<SoundTap*>(self)->process(frames);
}

int SoundTap::xrunThunk(void* self) {
    static_cast<SoundTap*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int SoundTap::process(std::uint32_t frames) {
    const std::uint32_t first = jack_last_frame_time(client_);
    if (!started_.load(std::memory_order_relaxed)) {
        firstFrame_.store(first, std::memory_order_release);
        started_.store(true, std::memory_order_release);
    }
    if (watchConnection_.load(std::memory_order_acquire) &&
        !connected_.load(std::memory_order_relaxed) &&
        (jack_port_connected(inputs_[0]) > 0 || jack_port_connected(inputs_[1]) > 0)) {
        connectedFrame_.store(first, std::memory_order_release);
        connected_.store(true, std::memory_order_release);
    }
    const std::size_t at = first - firstFrame_.load(std::memory_order_relaxed);
    if (at + frames > capacity_)
        return 0;
    const auto* left = static_cast<const float*>(jack_port_get_buffer(inputs_[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(inputs_[1], frames));
    for (std::uint32_t i = 0; i < frames; ++i)
        buffer_[at + i] = 0.5f * (left[i] + right[i]);
    recorded_.store(at + frames, std::memory_order_release);
    return 0;
}

std::vector<float> SoundTap::samples(std::uint32_t from, std::uint32_t to) const {
    std::vector<float> out(to > from ? to - from : 0, 0.0f);
    const std::uint32_t base = firstFrame();
    const std::size_t recorded = size();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t offset = from + static_cast<std::uint32_t>(i) - base;
        // Frames before the tap's start wrap to large offsets and stay silent.
        if (offset < recorded)
            out[i] = buffer_[offset];
    }
    return out;
}

} // namespace velmor::bench
