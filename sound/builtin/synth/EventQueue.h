// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/EventRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmor::synth {

// The messages from the sending thread to the audio callback, and a request for silence that
// needs no room in them: a reset that finds the queue full still reaches the synthesizer.
// The request supersedes every item queued before it: the callback, honouring it before it
// plays anything, discards those and silences the synthesizer; what is queued after it plays
// as usual.
template <class T, std::size_t Capacity> class EventQueue {
public:
    static constexpr std::size_t capacity() { return Capacity; }

    // Producer: false (the item is dropped) when the queue holds Capacity items.
    bool push(const T& item) { return ring_.push(item); }
    // Producer: asks for silence after what has been pushed so far.
    void requestSilence() {
        // The pushed count plus one, so that a request made before any push is one too.
        silenceAt_.store(ring_.pushed() + 1, std::memory_order_release);
    }

    // Consumer: whether silence was asked for since the last call; if so, the items queued
    // before the request are gone, and the caller silences the synthesizer before it plays
    // the rest. At most Capacity pops, nothing else.
    bool takeSilence() {
        const std::uint64_t at = silenceAt_.load(std::memory_order_acquire);
        if (at == silenced_)
            return false;
        // The items pushed before the request are visible: it was released after them.
        while (ring_.popped() + 1 < at && ring_.front())
            ring_.pop();
        silenced_ = at;
        return true;
    }
    // Consumer: whether a request waits to be taken.
    bool silencePending() const { return silenceAt_.load(std::memory_order_acquire) != silenced_; }

    // Consumer: the oldest item, or null when the queue is empty; valid until pop().
    const T* front() { return ring_.front(); }
    // Consumer: removes the oldest item; only after front() returned one.
    void pop() { ring_.pop(); }

    // Items pushed, and popped (played or discarded), so far; either thread may read them.
    std::uint64_t pushed() const { return ring_.pushed(); }
    std::uint64_t popped() const { return ring_.popped(); }

private:
    EventRing<T, Capacity> ring_;
    alignas(64) std::atomic<std::uint64_t> silenceAt_{0};
    std::uint64_t silenced_ = 0; // the consumer's own: the request it honoured last
};

} // namespace velmor::synth
