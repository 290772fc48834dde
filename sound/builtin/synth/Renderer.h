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
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace velmor::synth {

// The synthesizer between the two threads that use it: the sending thread queues messages,
// the output's audio callback plays them at their frames while it renders. The engine is the
// callback's alone.
class Renderer {
public:
    // Room for 4096 messages in flight: far more than typing, clicking or the accompaniment
    // queue within the few periods an output takes, and 64 KiB.
    using Queue = EventQueue<SynthEvent, 4096>;

    // A note that would start more than two of the callback's periods and kLateSlack after
    // it was sent is not played: after a stall, an underrun or a slow start, what was played
    // meanwhile would otherwise come out at once, in a burst.
    static constexpr auto kLateSlack = std::chrono::milliseconds(100);

    // `late` counts the notes dropped as late; it may be shared with the renderers before.
    explicit Renderer(std::unique_ptr<Engine> engine,
                      std::shared_ptr<std::atomic<std::uint64_t>> late =
                          std::make_shared<std::atomic<std::uint64_t>>(0))
        : engine_(std::move(engine)), late_(std::move(late)) {}

    // Now, in the steady clock's nanoseconds (SynthEvent::sent).
    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Audio callback: the send time before which a note is late, in a callback of `frames`
    // frames at `rate` Hz.
    static std::int64_t lateBefore(std::uint32_t frames, double rate) {
        const double periods = rate > 0 ? 2.0 * frames / rate : 0.0;
        const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::duration<double>(periods)) +
                           kLateSlack;
        return now() - bound.count();
    }
    // Notes dropped as late so far, by this renderer and those sharing its count.
    std::uint64_t late() const { return late_->load(std::memory_order_relaxed); }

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
    // yet stops the block's messages there (they stay in send order). A note sent before
    // `lateBefore` (see lateBefore()) is dropped and counted instead.
    template <class Place>
    void render(std::uint32_t frames, float* left, float* right, int stride, Place&& place,
                std::int64_t lateBefore = std::numeric_limits<std::int64_t>::min()) {
        if (queue_.takeSilence())
            engine_->silence();
        std::uint32_t notBefore = 0;
        const SynthEvent* event = nullptr;
        const std::uint32_t grid = engine_->blockFrames();
        renderSegments(
            frames, static_cast<std::uint32_t>(rendered_ % grid), grid,
            [&]() -> std::optional<std::uint32_t> {
                event = queue_.front();
                while (event && event->sent != 0 && event->sent < lateBefore &&
                       startsNote(*event)) {
                    late_->fetch_add(1, std::memory_order_relaxed);
                    queue_.pop();
                    event = queue_.front();
                }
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
    std::shared_ptr<std::atomic<std::uint64_t>> late_;
    std::atomic<std::uint64_t> delivered_{0};
    std::uint64_t rendered_ = 0; // frames, the audio callback's own
};

} // namespace velmor::synth
