// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Synth.h"

#include "sound/KeptForGood.h"
#include "sound/builtin/Soundfont.h"
#include "sound/builtin/synth/AlsaOutput.h"
#include "sound/builtin/synth/JackOutput.h"
#include "sound/builtin/synth/PipeWireOutput.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::synth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFlushLimit = std::chrono::seconds(1);
constexpr auto kPollStep = std::chrono::microseconds(500);

using OutputOpener = std::unique_ptr<Output> (*)(std::string& why);

// In the order they are tried: a JACK server runs only when someone started it on purpose,
// PipeWire is the desktop's own server, ALSA's default device is what a plain system has.
constexpr OutputOpener kOutputs[] = {openJackOutput, openPipeWireOutput, openAlsaOutput};

} // namespace

std::unique_ptr<Synth> Synth::open(const std::string& soundfont, Notice, std::string& why) {
    if (auto problem = soundfontProblem(soundfont)) {
        why = std::move(*problem);
        return nullptr;
    }
    std::string reasons;
    for (const OutputOpener openOutput : kOutputs) {
        std::string reason;
        if (std::unique_ptr<Output> output = openOutput(reason)) {
            std::unique_ptr<Engine> engine = Engine::create(soundfont, output->sampleRate(), why);
            if (!engine) {
                if (!output->stop())
                    keepForGood(std::move(output));
                return nullptr;
            }
            auto renderer = std::make_unique<Renderer>(std::move(engine));
            Renderer& rendering = *renderer;
            std::unique_ptr<Synth> synth(new Synth(std::move(output), std::move(renderer)));
            if (synth->output_->start(rendering, reason))
                return synth;
            // The next output reads the soundfont again: a rare path, and maybe another rate.
            if (!synth->close())
                keepForGood(std::move(synth));
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    why = "no audio output could be opened (" + reasons + ")";
    return nullptr;
}

Synth::~Synth() = default;

void Synth::send(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size == 0 || size > 3 || !output_->alive())
        return;
    SynthEvent event;
    event.stamp = output_->stamp();
    event.size = static_cast<std::uint8_t>(size);
    std::memcpy(event.bytes, bytes, size);
    if (!renderer_->send(event))
        dropped_.fetch_add(1, std::memory_order_relaxed);
}

void Synth::flush() {
    const std::uint64_t target = renderer_->sent();
    const auto deadline = Clock::now() + kFlushLimit;
    while (renderer_->delivered() < target && output_->alive() && Clock::now() < deadline)
        std::this_thread::sleep_for(kPollStep);
}

bool Synth::close() {
    return output_->stop();
}

const char* Synth::describe() {
    description_ = output_->describe();
    return description_.c_str();
}

} // namespace velmor::synth
