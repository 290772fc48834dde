// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Recording.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmor::test {

namespace fs = std::filesystem;

Recording::Recording(const std::vector<std::string>& argv) : path_(dir_.path() + "/audio.raw") {
    Process::Options options;
    options.stdoutPath = path_;
    options.stderrPath = dir_.path() + "/stderr";
    recorder_ = std::make_unique<Process>(argv, options);
}

bool Recording::start(std::chrono::milliseconds timeout) {
    return waitUntil([&] { return now() > 0 || !recorder_->running(); }, timeout) &&
           recorder_->running();
}

std::size_t Recording::now() const {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    return ec ? 0 : size / (2 * kRecordingChannels);
}

bool Recording::waitForSamples(std::size_t end, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return now() >= end; }, timeout);
}

std::vector<float> Recording::samples(std::size_t from) const {
    const std::size_t end = now();
    if (end <= from)
        return {};
    constexpr std::size_t kFrameBytes = 2 * kRecordingChannels;
    std::string bytes((end - from) * kFrameBytes, '\0');
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * kFrameBytes));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<float> mono(bytes.size() / kFrameBytes);
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0.0f;
        for (int channel = 0; channel < kRecordingChannels; ++channel) {
            const std::size_t at = frame * kFrameBytes + static_cast<std::size_t>(channel) * 2;
            const auto value =
                static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
            sum += static_cast<float>(value) / 32768.0f;
        }
        mono[frame] = sum / kRecordingChannels;
    }
    return mono;
}

std::string Recording::log() const {
    return readFile(dir_.path() + "/stderr");
}

std::vector<std::string> loopbackRecorder() {
    return {"arecord",
            "-q",
            "-D",
            "plughw:Loopback,1,0",
            "-f",
            "S16_LE",
            "-r",
            "48000",
            "-c",
            "2",
            "-t",
            "raw",
            "--buffer-time=200000",
            "--period-time=50000"};
}

std::vector<std::string> sinkRecorder() {
    const char* sink = std::getenv("VELMOR_TEST_SINK");
    return {"parecord",
            "--raw",
            "--format=s16le",
            "--rate=48000",
            "--channels=2",
            "--latency-msec=50",
            "--device=" + std::string(sink ? sink : "@DEFAULT_SINK@") + ".monitor"};
}

} // namespace velmor::test
