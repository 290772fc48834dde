// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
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
// A sample's index counts the server's frames from the start of the capture, so now() places
// a moment of the test (a click) among the samples. A cycle the client missed is left silent
// rather than closing up the rest.
class AudioCapture {
public:
    // Connects to the audio outputs of the first client whose name starts with `source` (two
    // at most, left and right), waiting up to `timeout` for them to be listed; check ok().
    // "NAME:" names one client exactly.
    AudioCapture(const JackServer& server, const std::string& source,
                 std::chrono::milliseconds timeout);
    ~AudioCapture(); // closes the client
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    bool ok() const { return failure_.empty(); }
    // Why the capture did not start, for a failure message.
    const std::string& failure() const { return failure_; }
    int sampleRate() const { return sampleRate_; }
    // The ports the inputs are connected to.
    const std::vector<std::string>& sources() const { return sources_; }

    // The ports that a port of the server is connected to, the capture's own among them.
    std::vector<std::string> connections(const std::string& port) const;

    // The index the sample being played at this moment will have.
    std::size_t now() const;
    // Waits until the samples up to (not including) `end` have been captured; false if that
    // takes longer than `timeout` or the capture is full.
    bool waitForSamples(std::size_t end, std::chrono::milliseconds timeout) const;
    // A copy of everything captured so far.
    std::vector<float> samples() const;

private:
    static int processThunk(std::uint32_t frames, void* self);
    int process(std::uint32_t frames);

    _jack_client* client_ = nullptr;
    std::vector<_jack_port*> ports_;
    std::vector<std::string> sources_;
    std::string failure_;
    int sampleRate_ = 0;
    // Written by the process callback beyond captured_ only; read up to captured_.
    std::vector<float> buffer_;
    std::atomic<std::size_t> captured_{0};
    std::atomic<bool> started_{false};
    std::atomic<std::uint32_t> startFrame_{0};
};

} // namespace velmor::test
