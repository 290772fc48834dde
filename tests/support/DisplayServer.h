// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/DesktopUser.h"
#include "tests/support/Process.h"
#include "tests/support/Xdo.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// Where the program's windows show and how a user's input reaches them, for RunningVelmor:
// a virtual X server driven by xdotool (OnX11), or a Wayland compositor driven by its window
// list and a virtual keyboard and pointer (OnSway). Positions are screen pixels (logical
// pixels on a compositor); a window is named by the id the display server gives it.
class DisplayServer {
public:
    virtual ~DisplayServer() = default;

    // Why it did not come up; empty once it is up.
    virtual std::string failure() const = 0;
    // The account its programs run as (the JACK server's too); nullopt: the test's own.
    virtual std::optional<DesktopUser> user() const = 0;
    // The program's options on it: the environment that leads it there, and the account.
    virtual Process::Options clientOptions() const = 0;

    // Waits for the program's main window (titled VELMOR); nullopt once `timeout` passed.
    virtual std::optional<WindowId> waitForWindow(Process& program,
                                                  std::chrono::milliseconds timeout) = 0;
    // The client area of a window on the screen.
    virtual std::optional<WindowGeometry> geometry(WindowId window) const = 0;
    // The program's windows, other than its main window, that a message box may be.
    virtual std::vector<WindowId> boxes(const Process& program, WindowId main) const = 0;

    // A left click at a point of the screen.
    virtual bool click(int x, int y) const = 0;
    virtual bool focus(WindowId window) const = 0;
    // Into the window holding the keyboard focus.
    virtual bool type(const std::string& text) const = 0;
    virtual bool key(const std::string& keysym) const = 0;
};

} // namespace velmor::test
