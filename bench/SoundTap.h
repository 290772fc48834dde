// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace velmor::bench {

// A JACK client of the harness that records what another client plays, at the server's own
// frame counter: two audio inputs, mixed to mono, kept from the tap's first cycle on. A
// JackClock on the same server turns those frames into steady-clock moments.
//
// Sample i of samples() is server frame firstFrame() + i; a cycle the tap was not run in
// stays silent.
class SoundTap {
public:
    explicit SoundTap(const std::string& server);
    ~SoundTap();
    SoundTap(const SoundTap&) = delete;
    SoundTap& operator=(const SoundTap&) = delete;
    bool ok() const { return ok_; }

    // Connects the inputs to the audio outputs of the client `client` as soon as they are
    // listed and the client is active, trying every half millisecond for up to `timeout`.
    // The names of the ports connected, none on failure.
    std::vector<std::string> connect(const std::string& client, std::chrono::milliseconds timeout);
    // Waits until no port of `client` is listed (it has closed); false after `timeout`.
    bool gone(const std::string& client, std::chrono::milliseconds timeout);
    // The playback latency JACK gives the port (the buffering after it), in frames.
    std::optional<std::pair<std::uint32_t, std::uint32_t>>
    playbackLatency(const std::string& port) const;
    // Drops the connections (the client has gone) and the mark of the first connected cycle.
    void disconnect();
    // The first frame of the first cycle run with the inputs connected since connect().
    std::optional<std::uint32_t> connectedFrame() const;

    std::uint32_t firstFrame() const { return firstFrame_.load(std::memory_order_acquire); }
    // Frames recorded so far (from firstFrame()).
    std::size_t size() const { return recorded_.load(std::memory_order_acquire); }
    // The recorded samples from server frame `from` up to `to`, silence outside them.
    std::vector<float> samples(std::uint32_t from, std::uint32_t to) const;
    std::uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    int sampleRate() const { return sampleRate_; }
    int period() const { return period_; }

private:
    static int processThunk(std::uint32_t frames, void* self);
    static int xrunThunk(void* self);
    int process(std::uint32_t frames);

    _jack_client* client_ = nullptr;
    _jack_port* inputs_[2] = {nullptr, nullptr};
    bool ok_ = false;
    int sampleRate_ = 0;
    int period_ = 0;
    std::unique_ptr<float[]> buffer_; // zeroed; written by the process thread only
    std::size_t capacity_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<std::uint32_t> firstFrame_{0};
    std::atomic<std::size_t> recorded_{0};
    std::atomic<bool> watchConnection_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint32_t> connectedFrame_{0};
    std::atomic<std::uint64_t> xruns_{0};
};

} // namespace velmor::bench
