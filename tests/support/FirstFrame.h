// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct _XDisplay;

namespace velmor::test {

// Watches an X server for the first frame of a new top-level window: the first time anything
// is drawn into it (the Damage extension), which is when the window's contents first exist
// on the screen.
class FirstFrame {
public:
    explicit FirstFrame(const std::string& display);
    ~FirstFrame();
    FirstFrame(const FirstFrame&) = delete;
    FirstFrame& operator=(const FirstFrame&) = delete;
    bool ok() const { return ok_; }

    // Calls `start` (which starts the program) and returns the nanoseconds from just before
    // the call to the first drawing into a top-level window titled exactly `title`.
    std::optional<std::int64_t> measure(const std::function<void()>& start,
                                        const std::string& title,
                                        std::chrono::milliseconds timeout);
    // The window the last measure() saw drawn into, or 0.
    unsigned long window() const { return window_; }

private:
    void discardEvents();
    std::string title(unsigned long window);

    _XDisplay* display_ = nullptr;
    int damageEvent_ = 0;
    bool ok_ = false;
    unsigned long window_ = 0;
};

} // namespace velmor::test
