// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// libjack's client type, declared here so that JACK's headers stay out of the includers.
struct _jack_client;

namespace velmor {

// A JACK server that has run no cycle for kStallPeriods periods, and at least kMinStall, has
// stalled: in synchronous mode it waits for a client that was killed, for many time-outs, and
// keeps every request (and its caller) meanwhile.
inline constexpr int kStallPeriods = 4;
inline constexpr auto kMinStall = std::chrono::milliseconds(100);

// How long a server may run no cycle before it counts as stalled, for its period of
// `periodFrames` at `rate` Hz.
std::chrono::steady_clock::duration stallBound(std::uint32_t periodFrames, std::uint32_t rate);

// Whether a server that is alive runs no cycles: `cycles`, counted by the client's process
// callback, does not move within `bound`. False as soon as `alive` (cleared by libjack's
// shutdown notice) is: a server that has gone keeps nothing.
bool serverStalled(const std::atomic<std::uint64_t>& cycles, const std::atomic<bool>& alive,
                   std::chrono::steady_clock::duration bound);

// Closes `client` (deactivating it first while the server lives, if `active`), unless the
// server has stalled (serverStalled): it would keep every request, and the caller with it, for
// as long as it stalls, or when the close takes longer than kCloseBound (ClientTurn.h). The
// client is then left to it, and false returned: libjack's threads
// may still run the client's callbacks, so what they use must stay for good (KeptForGood.h).
// The server drops the client when this process ends.
bool closeUnlessStalled(_jack_client* client, bool active, const std::atomic<std::uint64_t>& cycles,
                        const std::atomic<bool>& alive, std::chrono::steady_clock::duration bound);

} // namespace velmor
