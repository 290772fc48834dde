// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/AudioCapture.h"

#include "tests/support/JackServer.h"
#include "tests/support/Process.h"

#include <jack/jack.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// Room for three minutes at 48 kHz: far longer than a test plays.
constexpr std::size_t kCapacitySeconds = 180;
constexpr std::size_t kMaxChannels = 2;

void silentMessage(const char*) {}

} // namespace

AudioCapture::AudioCapture(const JackServer& server, const std::string& source,
                           std::chrono::milliseconds timeout) {
    jack_set_error_function(silentMessage);
    jack_set_info_function(silentMessage);
    // A name of its own: while a client opens, its name is taken on every server.
    static std::atomic<unsigned> count{0};
    const std::string name =
        "velmor-capture-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    const auto options =
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName);
    for (int attempt = 0; attempt < 20 && !client_; ++attempt) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), options, &status, server.name().c_str());
        if (!client_)
            std::this_thread::sleep_for(100ms);
    }
    if (!client_) {
        failure_ = "cannot open a JACK client on " + server.name();
        return;
    }
    sampleRate_ = static_cast<int>(jack_get_sample_rate(client_));
    buffer_.assign(kCapacitySeconds * static_cast<std::size_t>(sampleRate_), 0.0f);

    const std::string pattern = "^" + source;
    waitUntil(
        [&] {
            const char** ports =
                jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            sources_.clear();
            for (const char** port = ports; port && *port && sources_.size() < kMaxChannels; ++port)
                sources_.emplace_back(*port);
            jack_free(ports);
            return !sources_.empty();
        },
        timeout);
    if (sources_.empty()) {
        failure_ = "no audio output of a client \"" + source + "\" on " + server.name();
        return;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const std::string portName = "in_" + std::to_string(i + 1);
        jack_port_t* port = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput, 0);
        if (!port) {
            failure_ = "cannot register " + portName;
            return;
        }
        ports_.push_back(port);
    }
    if (jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_activate(client_) != 0) {
        failure_ = "cannot activate the capture client";
        return;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const char* input = jack_port_name(ports_[i]);
        if (jack_connect(client_, sources_[i].c_str(), input) != 0) {
            failure_ = "cannot connect " + sources_[i] + " to " + input;
            return;
        }
    }
    if (!waitUntil([&] { return started_.load(std::memory_order_acquire); }, timeout))
        failure_ = "the capture client runs no cycles";
}

AudioCapture::~AudioCapture() {
    if (client_)
        jack_client_close(client_);
}

int AudioCapture::processThunk(std::uint32_t frames, void* self) {
    return static_cast<AudioCapture*>(self)->process(frames);
}

int AudioCapture::process(std::uint32_t frames) {
    const jack_nframes_t cycleStart = jack_last_frame_time(client_);
    if (!started_.load(std::memory_order_relaxed)) {
        startFrame_.store(cycleStart, std::memory_order_relaxed);
        started_.store(true, std::memory_order_release);
    }
    // Placed by the frame clock; the distance is right across the counter's wrap-around.
    const std::size_t captured = captured_.load(std::memory_order_relaxed);
    const std::size_t at = std::max<std::size_t>(
        captured,
        static_cast<std::uint32_t>(cycleStart - startFrame_.load(std::memory_order_relaxed)));
    if (at >= buffer_.size())
        return 0;
    const std::size_t count = std::min<std::size_t>(frames, buffer_.size() - at);
    const float share = 1.0f / static_cast<float>(ports_.size());
    for (jack_port_t* port : ports_) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (std::size_t i = 0; i < count; ++i)
            buffer_[at + i] += share * in[i];
    }
    captured_.store(at + count, std::memory_order_release);
    return 0;
}

std::vector<std::string> AudioCapture::connections(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* found = client_ ? jack_port_by_name(client_, port.c_str()) : nullptr;
    if (!found)
        return names;
    const char** connected = jack_port_get_all_connections(client_, found);
    for (const char** name = connected; name && *name; ++name)
        names.emplace_back(*name);
    jack_free(connected);
    return names;
}

std::size_t AudioCapture::now() const {
    if (!client_ || !started_.load(std::memory_order_acquire))
        return 0;
    return static_cast<std::uint32_t>(jack_frame_time(client_) -
                                      startFrame_.load(std::memory_order_relaxed));
}

bool AudioCapture::waitForSamples(std::size_t end, std::chrono::milliseconds timeout) const {
    if (end > buffer_.size())
        return false;
    return waitUntil([&] { return captured_.load(std::memory_order_acquire) >= end; }, timeout);
}

std::vector<float> AudioCapture::samples() const {
    const std::size_t captured = captured_.load(std::memory_order_acquire);
    return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(captured)};
}

} // namespace velmor::test
