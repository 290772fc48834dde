// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>

namespace velmor::test {

// WM_CLASS of an X11 window, as a window manager or dock reads it: its instance and class.
struct WmClass {
    std::string instance;
    std::string className;
};

// The window's WM_CLASS on the X server `display` (":N"); nullopt if it has none or the
// server cannot be reached.
std::optional<WmClass> wmClass(const std::string& display, unsigned long window);

} // namespace velmor::test
