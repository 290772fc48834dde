// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/AudioCapture.h"

#include "tests/support/JackServer.h"
#include "tests/support/Process.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// Room for three minutes at 48 kHz: far longer than a test plays.
constexpr std::size_t kCapacitySeconds = 180;
// Six minutes for one capture kept across program runs: more than the benchmark's sound takes.
constexpr std::size_t kLongCapacitySeconds = 360;
constexpr std::size_t kMaxChannels = 2;

void silentMessage(const char*) {}

} // namespace

AudioCapture::AudioCapture(const JackServer& server, const std::string& source,
                           std::chrono::milliseconds timeout) {
    if (!open(server.name(), true))
        return;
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
    if (!start(sources_.size(), kCapacitySeconds))
        return;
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

AudioCapture::AudioCapture(const std::string& server) {
    if (open(server, false))
        start(kMaxChannels, kLongCapacitySeconds);
}

AudioCapture::~AudioCapture() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool AudioCapture::open(const std::string& server, bool patient) {
    if (patient) {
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
            client_ = jack_client_open(name.c_str(), options, &status, server.c_str());
            if (!client_)
                std::this_thread::sleep_for(100ms);
        }
    } else {
        // Once, under a name the server may number: a server that does not answer is a
        // figure of its own, not something to wait out.
        jack_status_t status{};
        client_ = jack_client_open("velmor_tap",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
    }
    if (!client_) {
        failure_ = "cannot open a JACK client on " + server;
        return false;
    }
    sampleRate_ = static_cast<int>(jack_get_sample_rate(client_));
    period_ = static_cast<int>(jack_get_buffer_size(client_));
    return true;
}

bool AudioCapture::start(std::size_t inputs, std::size_t seconds) {
    buffer_.assign(seconds * static_cast<std::size_t>(sampleRate_), 0.0f);
    for (std::size_t i = 0; i < inputs; ++i) {
        const std::string portName = "in_" + std::to_string(i + 1);
        jack_port_t* port = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput, 0);
        if (!port) {
            failure_ = "cannot register " + portName;
            return false;
        }
        ports_.push_back(port);
    }
    if (jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_set_xrun_callback(client_, xrunThunk, this) != 0 || jack_activate(client_) != 0) {
        failure_ = "cannot activate the capture client";
        return false;
    }
    return true;
}

int AudioCapture::processThunk(std::uint32_t frames, void* self) {
    return static_cast<AudioCapture*>(self)->process(frames);
}

int AudioCapture::xrunThunk(void* self) {
    static_cast<AudioCapture*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int AudioCapture::process(std::uint32_t frames) {
    const jack_nframes_t cycleStart = jack_last_frame_time(client_);
    if (!started_.load(std::memory_order_relaxed)) {
        startFrame_.store(cycleStart, std::memory_order_relaxed);
        started_.store(true, std::memory_order_release);
    }
    if (watchConnection_.load(std::memory_order_acquire) &&
        !connected_.load(std::memory_order_relaxed) &&
        std::any_of(ports_.begin(), ports_.end(),
                    [](jack_port_t* port) { return jack_port_connected(port) > 0; })) {
        connectedFrame_.store(cycleStart, std::memory_order_release);
        connected_.store(true, std::memory_order_release);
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

std::vector<std::string> AudioCapture::connect(const std::string& client,
                                               std::chrono::milliseconds timeout) {
    if (!ok())
        return {};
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
            for (const char** port = ports; *port && sources.size() < ports_.size(); ++port)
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
                    jack_connect(client_, sources[i].c_str(), jack_port_name(ports_[i]));
                if (result == 0 || result == EEXIST)
                    connected.push_back(sources[i]);
            }
            if (connected.size() == sources.size()) {
                sources_ = connected;
                return connected;
            }
            nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return {};
}

bool AudioCapture::gone(const std::string& client, std::chrono::milliseconds timeout) const {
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
AudioCapture::playbackLatency(const std::string& port) const {
    jack_port_t* found = jack_port_by_name(client_, port.c_str());
    if (!found)
        return std::nullopt;
    jack_latency_range_t range{};
    jack_port_get_latency_range(found, JackPlaybackLatency, &range);
    // The range is a packed struct: its fields are copied, not referred to.
    const std::uint32_t min = range.min;
    const std::uint32_t max = range.max;
    return std::make_pair(min, max);
}

void AudioCapture::disconnect() {
    watchConnection_.store(false, std::memory_order_release);
    connected_.store(false, std::memory_order_release);
    for (jack_port_t* input : ports_)
        jack_port_disconnect(client_, input);
    sources_.clear();
}

std::optional<std::uint32_t> AudioCapture::connectedFrame() const {
    if (!connected_.load(std::memory_order_acquire))
        return std::nullopt;
    return connectedFrame_.load(std::memory_order_acquire);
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

std::vector<float> AudioCapture::samples(std::uint32_t from, std::uint32_t to) const {
    std::vector<float> out(to > from ? to - from : 0, 0.0f);
    const std::uint32_t base = firstFrame();
    const std::size_t captured = size();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t offset = from + static_cast<std::uint32_t>(i) - base;
        // Frames before the capture's start wrap to large offsets and stay silent.
        if (offset < captured)
            out[i] = buffer_[offset];
    }
    return out;
}

} // namespace velmor::test
