// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmor {

// A fixed-size queue from one producer thread to one consumer thread (the sending thread to
// an audio or process callback): Boost.Lockfree's, wait-free, its room inside the object, so
// nothing is allocated after construction. Beside it, the counts of items pushed and popped,
// which only grow (64 bits never wrap in practice): what a flush waits for, what has been
// delivered. The queue's own indices order the accesses to its slots; the counts are written
// after them, each by its own thread alone.
template <class T, std::size_t Capacity> class EventRing {
public:
    static constexpr std::size_t capacity() { return Capacity; }

    // Producer: false (the item is dropped) when the ring holds Capacity items.
    bool push(const T& item) {
        if (!queue_.push(item))
            return false;
        pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest item, or null when the ring is empty; valid until pop().
    const T* front() { return queue_.read_available() == 0 ? nullptr : &queue_.front(); }
    // Consumer: removes the oldest item; only after front() returned one.
    void pop() {
        if (queue_.pop())
            popped_.store(popped_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Items pushed and popped so far; either thread may read them.
    std::uint64_t pushed() const { return pushed_.load(std::memory_order_acquire); }
    std::uint64_t popped() const { return popped_.load(std::memory_order_acquire); }

private:
    boost::lockfree::spsc_queue<T, boost::lockfree::capacity<Capacity>> queue_;
    // Apart, so that the two threads do not share the cache line they write.
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    alignas(64) std::atomic<std::uint64_t> popped_{0};
};

} // namespace velmor
