// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmor {

// Keeps `kept` alive and reachable until the process ends. For what a stalled sound server
// still holds: its threads may call into it at any time, so it can never be freed. Any
// thread may call this.
template <class T> void keepForGood(std::unique_ptr<T> kept) {
    // Never destroyed, so still there for libjack's threads while the process exits.
    static auto* const mutex = new std::mutex;
    static auto* const all = new std::vector<std::unique_ptr<T>>;
    const std::lock_guard lock(*mutex);
    all->push_back(std::move(kept));
}

} // namespace velmor
