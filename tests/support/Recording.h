// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {

// What the recorders write: 16-bit little-endian stereo at 48 kHz.
constexpr int kRecordingRate = 48000;
constexpr int kRecordingChannels = 2;

// A recorder (arecord, parecord) writing raw samples to its standard output, which goes to a
// file: the file's size tells how far the recording has come, so that now() places a moment
// of the test (a click) among the samples, a recorder's buffer late at most.
class Recording {
public:
    explicit Recording(const std::vector<std::string>& argv);

    // The recorder runs and its samples have begun to come.
    bool start(std::chrono::milliseconds timeout);
    // Frames recorded so far.
    std::size_t now() const;
    bool waitForSamples(std::size_t end, std::chrono::milliseconds timeout) const;
    // The samples so far from `from` on, the channels mixed to one, in -1..1. Read in one
    // piece, and only from `from`: under emulation, a poll that read all of the file byte by
    // byte would notice a sound seconds late.
    std::vector<float> samples(std::size_t from = 0) const;
    // What the recorder printed, for a failure message.
    std::string log() const;

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<Process> recorder_;
};

// The loopback card's capture side: what is played on hw:Loopback,0 comes back on
// hw:Loopback,1. The plug device converts from whatever format the player opened it with.
std::vector<std::string> loopbackRecorder();

// PipeWire's sink as its PulseAudio face shows it (VELMOR_TEST_SINK, which
// pipewire-session.sh sets, else the default sink): its monitor records what it plays.
std::vector<std::string> sinkRecorder();

} // namespace velmor::test
