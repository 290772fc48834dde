// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// velmor_jack_recorder: records two audio output ports of a JACK server (under pw-jack, a
// PipeWire sink's monitor ports) as 16-bit little-endian stereo on its standard output, from
// its first cycle on, until SIGTERM. With MARKS, it also writes there, every 10 ms, a line
// "FRAME USECS": the index of the first frame of the latest cycle and that cycle's start on
// the server's clock (jack_get_time(), CLOCK_MONOTONIC in microseconds), so that a moment of
// the caller's places itself among the samples. A cycle missed is left out, not filled.
//
//     velmor_jack_recorder LEFT_PORT RIGHT_PORT [MARKS]
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> ending{false};

void onSignal(int) {
    ending.store(true);
}

// From the process callback to the writer: frames of two 16-bit samples, one writer and one
// reader, indices counting frames for good.
struct Ring {
    std::vector<std::int16_t> samples = std::vector<std::int16_t>(2 * (1u << 20));
    std::size_t frames = samples.size() / 2;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
};

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};
    Ring ring;
    std::atomic<std::uint64_t> markFrame{0};
    std::atomic<std::uint64_t> markUsecs{0};
    std::atomic<bool> overflow{false};
};

std::int16_t toSample(float value) {
    return static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
}

int process(jack_nframes_t frames, void* arg) {
    auto& recorder = *static_cast<Recorder*>(arg);
    jack_nframes_t current = 0;
    jack_time_t usecs = 0;
    jack_time_t next = 0;
    float period = 0;
    const std::uint64_t written = recorder.ring.written.load(std::memory_order_relaxed);
    if (jack_get_cycle_times(recorder.client, &current, &usecs, &next, &period) == 0) {
        recorder.markUsecs.store(usecs, std::memory_order_release);
        recorder.markFrame.store(written, std::memory_order_release);
    }
    if (written + frames - recorder.ring.read.load(std::memory_order_acquire) >
        recorder.ring.frames) {
        recorder.overflow.store(true, std::memory_order_relaxed);
        return 0;
    }
    const auto* left = static_cast<const float*>(jack_port_get_buffer(recorder.in[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(recorder.in[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const std::size_t at = (written + i) % recorder.ring.frames;
        recorder.ring.samples[2 * at] = toSample(left[i]);
        recorder.ring.samples[2 * at + 1] = toSample(right[i]);
    }
    recorder.ring.written.store(written + frames, std::memory_order_release);
    return 0;
}

// Writes what the ring holds to standard output; false when that fails.
bool drain(Ring& ring) {
    const std::uint64_t written = ring.written.load(std::memory_order_acquire);
    std::uint64_t read = ring.read.load(std::memory_order_relaxed);
    while (read < written) {
        const std::size_t at = read % ring.frames;
        const std::size_t count = std::min<std::uint64_t>(written - read, ring.frames - at);
        if (std::fwrite(&ring.samples[2 * at], 4, count, stdout) != count)
            return false;
        read += count;
        ring.read.store(read, std::memory_order_release);
    }
    return std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: velmor_jack_recorder LEFT_PORT RIGHT_PORT [MARKS]\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    static Recorder recorder;
    const std::string name = "velmor-recorder-" + std::to_string(::getpid());
    jack_status_t status{};
    recorder.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!recorder.client) {
        std::fprintf(stderr, "no JACK server answers (status 0x%x)\n", unsigned(status));
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        recorder.in[i] = jack_port_register(recorder.client, i == 0 ? "in_1" : "in_2",
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!recorder.in[i]) {
            std::fprintf(stderr, "cannot register an input port\n");
            return 1;
        }
    }
    if (jack_set_process_callback(recorder.client, process, &recorder) != 0 ||
        jack_activate(recorder.client) != 0) {
        std::fprintf(stderr, "cannot activate the client\n");
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        const int result =
            jack_connect(recorder.client, argv[1 + i], jack_port_name(recorder.in[i]));
        if (result != 0 && result != EEXIST) {
            std::fprintf(stderr, "cannot connect %s\n", argv[1 + i]);
            return 1;
        }
    }
    std::FILE* marks = argc == 4 ? std::fopen(argv[3], "w") : nullptr;
    if (argc == 4 && !marks) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    int result = 0;
    while (!ending.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!drain(recorder.ring)) {
            result = 1;
            break;
        }
        if (recorder.overflow.load()) {
            std::fprintf(stderr, "the recording fell behind\n");
            result = 1;
            break;
        }
        if (marks) {
            // A pair from one cycle: the frame read again is the same.
            std::uint64_t frame = 0;
            std::uint64_t usecs = 0;
            do {
                frame = recorder.markFrame.load(std::memory_order_acquire);
                usecs = recorder.markUsecs.load(std::memory_order_acquire);
            } while (frame != recorder.markFrame.load(std::memory_order_acquire));
            if (usecs != 0) {
                std::fprintf(marks, "%llu %llu\n", static_cast<unsigned long long>(frame),
                             static_cast<unsigned long long>(usecs));
                std::fflush(marks);
            }
        }
    }
    jack_client_close(recorder.client);
    drain(recorder.ring);
    if (marks)
        std::fclose(marks);
    return result;
}
