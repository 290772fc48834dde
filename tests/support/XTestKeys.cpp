// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/XTestKeys.h"

#include "tests/support/ProcStats.h"
#include "tests/support/Tone.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmor::test {

XTestKeys::XTestKeys(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_)
        return;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    ok_ = XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
}

XTestKeys::~XTestKeys() {
    if (display_)
        XCloseDisplay(display_);
}

void XTestKeys::focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

std::int64_t XTestKeys::key(char character, bool down) {
    const char name[2] = {character, '\0'};
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name));
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    const std::int64_t ns = steadyNowNs();
    XFlush(display_);
    XSync(display_, False);
    return ns;
}

KeepTyping::KeepTyping(XTestKeys& keys, std::chrono::milliseconds every) {
    thread_ = std::thread([this, &keys, every] {
        for (int i = 0; typing_.load(); ++i) {
            const char c = kOnsetKeys[i % (sizeof kOnsetKeys - 1)];
            const std::int64_t pressed = keys.key(c, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            keys.key(c, false);
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(pressed) + every));
        }
    });
}

void KeepTyping::stop() {
    typing_ = false;
    if (thread_.joinable())
        thread_.join();
}

} // namespace velmor::test
