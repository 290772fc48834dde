// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/OnX11.h"

namespace velmor::test {

OnX11::OnX11(int width, int height)
    : own_(std::make_unique<Xvfb>(width, height)), xvfb_(*own_), xdo_(xvfb_) {}

OnX11::OnX11(Xvfb& existing) : xvfb_(existing), xdo_(xvfb_) {}

std::string OnX11::failure() const {
    return xvfb_.ok() ? std::string() : "Xvfb: " + xvfb_.log();
}

Process::Options OnX11::clientOptions() const {
    Process::Options options;
    options.env = xvfb_.env();
    return options;
}

// The display is the program's alone, or shows one copy at a time (the benchmark's): the first
// window titled VELMOR is its own.
std::optional<WindowId> OnX11::waitForWindow(Process&, std::chrono::milliseconds timeout) {
    return xdo_.findWindow("VELMOR", timeout);
}

std::optional<WindowGeometry> OnX11::geometry(WindowId window) const {
    return xdo_.geometry(window);
}

std::vector<WindowId> OnX11::boxes(const Process&, WindowId main) const {
    std::vector<WindowId> boxes;
    for (WindowId id : xdo_.findWindows("VELMOR"))
        if (id != main)
            boxes.push_back(id);
    return boxes;
}

bool OnX11::click(int x, int y) const {
    return xdo_.click(x, y);
}

bool OnX11::focus(WindowId window) const {
    return xdo_.focus(window);
}

bool OnX11::type(const std::string& text) const {
    return xdo_.type(text);
}

bool OnX11::key(const std::string& keysym) const {
    return xdo_.key(keysym);
}

} // namespace velmor::test
