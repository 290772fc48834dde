// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <functional>
#include <string>

// Xlib's display type, declared here so that X11's macros stay out of the test code.
struct _XDisplay;

namespace velmor::test::detail {

// One Xlib connection, closed by the destructor.
class XDisplay {
public:
    // Connects to `name` (":N"), retrying for up to `timeout`; check with valid().
    explicit XDisplay(const std::string& name,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    bool valid() const { return display_ != nullptr; }
    _XDisplay* get() const { return display_; }

    // Runs `requests` and waits for the server to handle them; false if it reported an
    // error (a window that is gone, a rectangle off the screen), which Xlib would
    // otherwise answer by ending the test binary.
    bool checked(const std::function<void()>& requests) const;

private:
    _XDisplay* display_ = nullptr;
};

} // namespace velmor::test::detail
