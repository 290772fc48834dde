// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/FirstFrame.h"

#include "tests/support/ProcStats.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <map>
#include <poll.h>

namespace velmor::test {
namespace {

// A window may be gone before the watcher reaches it; that is no reason to end the harness.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

FirstFrame::FirstFrame(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_)
        return;
    XSetErrorHandler(ignoreErrors);
    int damageError = 0;
    if (!XDamageQueryExtension(display_, &damageEvent_, &damageError))
        return;
    int major = 0;
    int minor = 0;
    XDamageQueryVersion(display_, &major, &minor);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    ok_ = true;
}

FirstFrame::~FirstFrame() {
    if (display_)
        XCloseDisplay(display_);
}

void FirstFrame::discardEvents() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

std::string FirstFrame::title(unsigned long window) {
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long rest = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 256, False,
                               AnyPropertyType, &type, &format, &count, &rest, &data) == Success &&
            data != nullptr) {
            std::string text(reinterpret_cast<const char*>(data), count);
            XFree(data);
            if (format == 8 && !text.empty())
                return text;
        }
    }
    return {};
}

std::optional<std::int64_t> FirstFrame::measure(const std::function<void()>& start,
                                                const std::string& wanted,
                                                std::chrono::milliseconds timeout) {
    if (!ok_)
        return std::nullopt;
    discardEvents();
    std::map<unsigned long, Damage> damages;
    const std::int64_t begin = steadyNowNs();
    start();
    const std::int64_t deadline = begin + timeout.count() * 1000000LL;
    std::optional<std::int64_t> result;
    window_ = 0;
    while (!result && steadyNowNs() < deadline) {
        if (XPending(display_) == 0) {
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        const std::int64_t now = steadyNowNs();
        if (event.type == CreateNotify) {
            // Damage is watched from the window's creation, before anything can be drawn.
            const Window window = event.xcreatewindow.window;
            damages[window] = XDamageCreate(display_, window, XDamageReportNonEmpty);
            XFlush(display_);
        } else if (event.type == damageEvent_ + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (title(notify.drawable) == wanted) {
                result = now - begin;
                window_ = notify.drawable;
            } else // drawn before its title was set: watch for the next drawing
                XDamageSubtract(display_, notify.damage, None, None);
        }
    }
    for (const auto& [window, damage] : damages)
        XDamageDestroy(display_, damage);
    discardEvents();
    return result;
}

} // namespace velmor::test
