// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libjack's client and port types, declared here so that JACK's headers stay out of the
// test code.
struct _jack_client;
struct _jack_port;

namespace velmor::test {

class JackServer;

// A JACK client of the test's own that records what a synthesizer plays: its inputs are
// connected to the audio outputs of one client, and the samples, mixed to mono, are kept in
// memory from the first cycle on.
//
// A sample's index counts the server's frames from the start of the capture (firstFrame()),
// so now() places a moment of the test (a click) among the samples, and a JackClock of the
// benchmark on the same server turns the frames into steady-clock moments. A cycle the client
// missed is left silent rather than closing up the rest.
class AudioCapture {
public:
    // Connects to the audio outputs of the first client whose name starts with `source` (two
    // at most, left and right), waiting up to `timeout` for them to be listed; check ok().
    // "NAME:" names one client exactly.
    AudioCapture(const JackServer& server, const std::string& source,
                 std::chrono::milliseconds timeout);
    // Two inputs on the JACK server named `server`, running but connected to nothing until
    // connect(); kept for one client after another, each mixed at half level.
    explicit AudioCapture(const std::string& server);
    ~AudioCapture(); // closes the client
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    bool ok() const { return failure_.empty(); }
    // Why the capture did not start, for a failure message.
    const std::string& failure() const { return failure_; }
    int sampleRate() const { return sampleRate_; }
    // The server's period, in frames.
    int period() const { return period_; }
    // The ports the inputs are connected to.
    const std::vector<std::string>& sources() const { return sources_; }

    // The ports that a port of the server is connected to, the capture's own among them.
    std::vector<std::string> connections(const std::string& port) const;

    // Connects the inputs to the audio outputs of the client `client` as soon as they are
    // listed and the client is active, trying every half millisecond for up to `timeout`.
    // The names of the ports connected, none on failure.
    std::vector<std::string> connect(const std::string& client, std::chrono::milliseconds timeout);
    // Waits until no port of `client` is listed (it has closed); false after `timeout`.
    bool gone(const std::string& client, std::chrono::milliseconds timeout) const;
    // The playback latency JACK gives the port (the buffering after it), in frames.
    std::optional<std::pair<std::uint32_t, std::uint32_t>>
    playbackLatency(const std::string& port) const;
    // Drops the connections (the client has gone) and the mark of the first connected cycle.
    void disconnect();
    // The first frame of the first cycle run with the inputs connected since connect().
    std::optional<std::uint32_t> connectedFrame() const;
    // The cycles the server has missed since the capture started.
    std::uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }

    // The server frame of sample 0.
    std::uint32_t firstFrame() const { return startFrame_.load(std::memory_order_acquire); }
    // The samples captured so far.
    std::size_t size() const { return captured_.load(std::memory_order_acquire); }
    // The index the sample being played at this moment will have.
    std::size_t now() const;
    // Waits until the samples up to (not including) `end` have been captured; false if that
    // takes longer than `timeout` or the capture is full.
    bool waitForSamples(std::size_t end, std::chrono::milliseconds timeout) const;
    // A copy of everything captured so far.
    std::vector<float> samples() const;
    // The samples from server frame `from` up to `to`, silence outside what was captured.
    std::vector<float> samples(std::uint32_t from, std::uint32_t to) const;

private:
    // Opens the client, `patient`ly (a name of its own, tries for two seconds, libjack's
    // messages silenced) for a test; false with failure_ set.
    bool open(const std::string& server, bool patient);
    // Registers `inputs` inputs, makes room for `seconds` and activates the client; false with
    // failure_ set.
    bool start(std::size_t inputs, std::size_t seconds);
    static int processThunk(std::uint32_t frames, void* self);
    static int xrunThunk(void* self);
    int process(std::uint32_t frames);

    _jack_client* client_ = nullptr;
    std::vector<_jack_port*> ports_;
    std::vector<std::string> sources_;
    std::string failure_;
    int sampleRate_ = 0;
    int period_ = 0;
    // Written by the process callback beyond captured_ only; read up to captured_.
    std::vector<float> buffer_;
    std::atomic<std::size_t> captured_{0};
    std::atomic<bool> started_{false};
    std::atomic<std::uint32_t> startFrame_{0};
    std::atomic<bool> watchConnection_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint32_t> connectedFrame_{0};
    std::atomic<std::uint64_t> xruns_{0};
};

} // namespace velmor::test
