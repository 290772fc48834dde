// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace velmor {

// Runs `call` on a thread of its own and waits up to `bound` for it to return. True when it
// did; false when it still runs (a sound server that does not answer keeps it in a library
// call): it is then left behind, detached, to finish whenever it does. What `call` uses must
// be its own (captured by value) or kept for good (KeptForGood.h); no lock is held for it.
template <class Call> bool finishesWithin(std::chrono::steady_clock::duration bound, Call call) {
    struct Done {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([done, call = std::move(call)]() mutable {
        call();
        {
            const std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->signal.notify_all();
    }).detach();
    std::unique_lock lock(done->mutex);
    return done->signal.wait_for(lock, bound, [&] { return done->done; });
}

} // namespace velmor
