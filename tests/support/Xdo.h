// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

class Xvfb;

// An X window id as xdotool and Xlib print it.
using WindowId = unsigned long;

// Position of a window's client area on the screen and its size, in pixels.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

// Input and window queries on one X display, each a run of the xdotool command. Pointer
// and key events go through the XTEST extension, so they reach the application like real
// input. Every call is bounded in time; the bool results say whether xdotool succeeded.
//
// Without a window manager the input focus follows the pointer unless a window takes it;
// call focus() before typing to be sure where the keys go.
class Xdo {
public:
    explicit Xdo(const Xvfb& server);
    explicit Xdo(std::string display);

    // The visible windows whose title is exactly `name`, in stacking order.
    std::vector<WindowId> findWindows(const std::string& name) const;
    // Waits until a visible window titled exactly `name` exists.
    std::optional<WindowId> findWindow(const std::string& name,
                                       std::chrono::milliseconds timeout) const;
    std::optional<std::string> windowName(WindowId window) const;
    std::optional<WindowGeometry> geometry(WindowId window) const;

    // Pointer actions at absolute screen pixels; button 1 is the left button.
    bool moveMouse(int x, int y) const;
    bool click(int x, int y, int button = 1) const;
    bool mouseDown(int x, int y, int button = 1) const;
    bool mouseUp(int button = 1) const;

    // Types the characters of `text` one by one, `delay` between them.
    bool type(const std::string& text,
              std::chrono::milliseconds delay = std::chrono::milliseconds(12)) const;
    // Presses and releases key combinations such as "Return", "space", "alt+s"; several,
    // separated by spaces, are pressed one after the other.
    bool key(const std::string& keys) const;

    bool focus(WindowId window) const;
    // Asks the window to close as a window manager's close box would (WM_DELETE_WINDOW).
    bool closeWindow(WindowId window) const;

    // Any other xdotool command ("click --repeat 100 1"), for as long as `timeout`.
    bool command(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const;

    const std::string& display() const { return display_; }

private:
    struct Output {
        bool ok = false;
        std::string out;
    };
    Output run(const std::vector<std::string>& args,
               std::chrono::milliseconds timeout = kToolTimeout) const;
    // How long one call may take.
    static constexpr std::chrono::milliseconds kToolTimeout{10000};

    std::string display_;
};

} // namespace velmor::test
