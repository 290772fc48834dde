// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiInput.h"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <poll.h>
#include <vector>

namespace velmor::test {

// What `input` gives within `timeout`, read whenever its descriptor says so, until there are
// `count` events.
inline std::vector<InputEvent> readUntil(MidiInput& input, std::size_t count,
                                         std::chrono::milliseconds timeout) {
    std::vector<InputEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{input.descriptor(), POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        InputEvent batch[16];
        const std::size_t got = input.read(batch, std::size(batch));
        events.insert(events.end(), batch, batch + got);
    }
    return events;
}

} // namespace velmor::test
