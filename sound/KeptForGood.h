// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace velmor {

// Keeps what `kept` owns (a std::unique_ptr or std::shared_ptr) alive and reachable until the
// process ends. For what a stalled sound server still holds: its threads may call into it at
// any time, so it can never be freed. Any thread may call this.
template <class Handle> void keepForGood(Handle kept) {
    // Never destroyed, so still there for libjack's threads while the process exits.
    static auto* const mutex = new std::mutex;
    static auto* const all = new std::vector<Handle>;
    const std::lock_guard lock(*mutex);
    all->push_back(std::move(kept));
}

} // namespace velmor
