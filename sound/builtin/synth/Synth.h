// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/SynthModule.h"
#include "sound/builtin/synth/Output.h"
#include "sound/builtin/synth/Renderer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmor::synth {

// Where the lines about the sound lost and back go (see VelmorSynthNotice).
struct Notice {
    VelmorSynthNotice tell = nullptr;
    void* context = nullptr;
    void operator()(const std::string& line) const {
        if (tell)
            tell(context, line.c_str());
    }
};

// The built-in synthesizer: FluidSynth on the first audio output that opens, and the queue
// from the sending thread to its audio callback.
class Synth {
public:
    // Tries JACK, then PipeWire, then ALSA's "default" device; null, with the reason in
    // `why`, when the soundfont is unusable or no output opens.
    static std::unique_ptr<Synth> open(const std::string& soundfont, Notice notice,
                                       std::string& why);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Sending thread. Queues one complete message, or drops it when it is malformed, when
    // the queue is full or when the sound server has gone.
    void send(const std::uint8_t* bytes, std::size_t size);
    // Returns once everything sent has been rendered and handed to the sound server, the
    // server has gone, or a second has passed.
    void flush();
    // Stops the output. False when a stalled server keeps it: then this object must stay
    // alive for good (see Output::stop).
    bool close();
    const char* describe();
    std::uint64_t underruns() const { return output_->underruns(); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    Synth(std::unique_ptr<Output> output, std::unique_ptr<Renderer> renderer)
        : output_(std::move(output)), renderer_(std::move(renderer)) {}

    std::unique_ptr<Output> output_;
    std::unique_ptr<Renderer> renderer_;
    std::string description_;
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace velmor::synth
