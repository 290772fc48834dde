// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/XTestKeys.h"

#include "bench/ProcStats.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmor::bench {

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

} // namespace velmor::bench
