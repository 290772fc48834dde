// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/XDisplay.h"

#include "tests/support/Process.h"

#include <X11/Xlib.h>
#include <mutex>

namespace velmor::test::detail {

namespace {

// Xlib's error handler is global; the lock keeps one trap active at a time.
std::mutex trapMutex;
int trappedErrors = 0;

int countError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

} // namespace

XDisplay::XDisplay(const std::string& name, std::chrono::milliseconds timeout) {
    waitUntil(
        [&] {
            display_ = XOpenDisplay(name.c_str());
            return display_ != nullptr;
        },
        timeout);
}

XDisplay::~XDisplay() {
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

bool XDisplay::checked(const std::function<void()>& requests) const {
    if (display_ == nullptr)
        return false;
    std::lock_guard lock(trapMutex);
    XSync(display_, False);
    trappedErrors = 0;
    const auto previous = XSetErrorHandler(countError);
    requests();
    XSync(display_, False);
    XSetErrorHandler(previous);
    return trappedErrors == 0;
}

} // namespace velmor::test::detail
