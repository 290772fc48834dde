// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmor::synth {

// A fixed-size queue from one producer thread to one consumer thread, lock-free and without
// allocation after construction. The counts of items pushed and popped only grow (64 bits
// never wrap in practice); an item's slot is its count modulo Capacity. The producer
// publishes a slot by releasing pushed_ after writing it, the consumer frees one by releasing
// popped_ after reading it, so neither touches a slot the other owns.
template <class T, std::size_t Capacity> class EventQueue {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    static constexpr std::size_t capacity() { return Capacity; }

    // Producer: false (the item is dropped) when the queue holds Capacity items.
    bool push(const T& item) {
        const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
        if (pushed - popped_.load(std::memory_order_acquire) >= Capacity)
            return false;
        slots_[pushed % Capacity] = item;
        pushed_.store(pushed + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest item, or null when the queue is empty; valid until pop().
    const T* front() const {
        const std::uint64_t popped = popped_.load(std::memory_order_relaxed);
        if (popped == pushed_.load(std::memory_order_acquire))
            return nullptr;
        return &slots_[popped % Capacity];
    }
    // Consumer: removes the oldest item; only after front() returned one.
    void pop() {
        popped_.store(popped_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Items pushed and popped so far; either thread may read them.
    std::uint64_t pushed() const { return pushed_.load(std::memory_order_acquire); }
    std::uint64_t popped() const { return popped_.load(std::memory_order_acquire); }

private:
    std::array<T, Capacity> slots_{};
    // Apart, so that the two threads do not share the cache line they write.
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    alignas(64) std::atomic<std::uint64_t> popped_{0};
};

} // namespace velmor::synth
