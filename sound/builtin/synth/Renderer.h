// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/synth/Engine.h"
#include "sound/builtin/synth/EventQueue.h"
#include "sound/builtin/synth/Segments.h"
#include "sound/builtin/synth/SynthEvent.h"
#include "sound/jack/EventPlacement.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmor::synth {

// The synthesizer between the two threads that use it: the sending thread queues messages,
// the output's audio callback plays them at their frames while it renders. The engine is the
// callback's alone.
class Renderer {
public:
    // Room for 4096 messages in flight: far more than typing, clicking or the accompaniment
    // queue within the few periods an output takes, and 32 KiB.
    using Queue = EventQueue<SynthEvent, 4096>;

    explicit Renderer(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

    // Sending thread: queues `event`; false (it is dropped) when the queue is full. A message
    // that silences (sustain released, All Sound Off, All Notes Off: what a reset sends) that
    // finds it full asks for silence instead, which the callback honours before anything
    // queued after it: the sound stops whatever the queue holds.
    bool send(const SynthEvent& event) {
        if (queue_.push(event))
            return true;
        if (!silences(event))
            return false;
        queue_.requestSilence();
        return true;
    }
    // Messages queued so far.
    std::uint64_t sent() const { return queue_.pushed(); }

    // Audio callback: renders `frames` frames (see Engine::render for `stride`), starting
    // each queued message at the frame `place(event, notBefore)` gives it; a message not due
    // yet stops the block's messages there (they stay in send order).
    template <class Place>
    void render(std::uint32_t frames, float* left, float* right, int stride, Place&& place) {
        if (queue_.takeSilence())
            engine_->silence();
        std::uint32_t notBefore = 0;
        const SynthEvent* event = nullptr;
        const std::uint32_t grid = engine_->blockFrames();
        renderSegments(
            frames, static_cast<std::uint32_t>(rendered_ % grid), grid,
            [&]() -> std::optional<std::uint32_t> {
                event = queue_.front();
                if (!event)
                    return std::nullopt;
                const JackEventPlacement placement = place(*event, notBefore);
                if (!placement.due)
                    return std::nullopt;
                notBefore = placement.offset;
                return placement.offset;
            },
            [&] {
                engine_->play(*event);
                queue_.pop();
            },
            [&](std::uint32_t from, std::uint32_t count) {
                const std::size_t skip = std::size_t{from} * static_cast<std::size_t>(stride);
                engine_->render(count, left + skip, right + skip, stride);
            });
        rendered_ += frames;
    }
    // Audio callback, once the audio rendered has been handed to the sound server: the
    // messages played in it count as delivered. A silence asked for meanwhile is not: until
    // its callback has run, nothing after the request counts.
    void handedOver() {
        if (!queue_.silencePending())
            delivered_.store(queue_.popped(), std::memory_order_release);
    }
    // Messages whose sound has been handed to the sound server.
    std::uint64_t delivered() const { return delivered_.load(std::memory_order_acquire); }

    // Between two outputs, while no audio callback runs and nothing is sent: forgets the
    // messages still queued and silences every channel (the pedal up, every voice off), so
    // that nothing from before the output went plays late on the next one.
    void dropPending() {
        while (queue_.front())
            queue_.pop();
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            const auto status = static_cast<std::uint8_t>(0xB0 | channel);
            engine_->play(SynthEvent{0, 3, {status, 64, 0}});  // sustain off
            engine_->play(SynthEvent{0, 3, {status, 120, 0}}); // all sound off
        }
        handedOver();
    }

    // As soon as the callback runs: where the output plays every message at once.
    static JackEventPlacement atOnce(const SynthEvent&, std::uint32_t notBefore) {
        return {true, notBefore};
    }

private:
    std::unique_ptr<Engine> engine_;
    Queue queue_;
    std::atomic<std::uint64_t> delivered_{0};
    std::uint64_t rendered_ = 0; // frames, the audio callback's own
};

} // namespace velmor::synth
