// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/DesktopUser.h"
#include "tests/support/Process.h"
#include "tests/support/Screenshot.h"
#include "tests/support/SessionBus.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A rectangle in the compositor's layout, in logical pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window as the compositor lists it (swaymsg -t get_tree).
struct SwayWindow {
    long id = 0;
    int pid = 0;
    std::string title;
    // A native Wayland window has an app_id; an X11 one through XWayland has WM_CLASS, as
    // its instance and class.
    std::string appId;
    std::string xInstance;
    std::string xClass;
    bool xwayland = false;
    bool focused = false;
    Rect content; // the client's surface, without the compositor's border and title bar
};

// A headless sway (wlroots' headless backend and pixman renderer, one 1280 x 800 output
// HEADLESS-1, XWayland on demand) with a private runtime directory, run as the desktop
// account (see DesktopUser), with a session bus of its own. The constructor returns once the
// compositor answers (or has failed; see ok() and failure()); the destructor stops it.
class Sway {
public:
    Sway();
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    bool ok() const;
    // Why it did not come up, with the compositor's own output.
    std::string failure() const;
    const DesktopUser& user() const { return *user_; }
    // Options for a client of the session: the account, and an environment with the
    // session's XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DISPLAY (its XWayland), SWAYSOCK and
    // DBUS_SESSION_BUS_ADDRESS.
    Process::Options clientOptions() const;
    // A directory the account owns, for files that its programs write.
    const std::string& runtimeDir() const { return runtime_->path(); }

    // swaymsg with these arguments, as a client of the session.
    std::optional<RunResult> message(const std::vector<std::string>& args) const;
    // Every window on the compositor's workspaces, floating or tiled.
    std::vector<SwayWindow> windows() const;
    // The output HEADLESS-1 in the layout, in logical pixels, and its scale.
    std::optional<Rect> outputRect() const;
    bool setScale(double scale) const;
    // The screen inside a rectangle of the layout, as grim takes it: in device pixels, so at
    // a scale of 1.5 a rectangle of 672 x 210 comes as 1008 x 315.
    Screenshot screenshot(const Rect& area) const;

private:
    std::optional<DesktopUser> user_;
    std::string failure_;
    std::unique_ptr<TempDir> runtime_;
    std::unique_ptr<TempDir> logs_;
    std::unique_ptr<SessionBus> bus_;
    std::map<std::string, std::string> sessionEnv_;
    std::unique_ptr<Process> sway_;
};

// A virtual keyboard (US layout) and pointer on the session's seat, alive as long as this
// object, driven by the tests' own client (velmor_wayland_input). Start it before the program
// under test, so that the program finds a keyboard on the seat from its start.
class VirtualInput {
public:
    explicit VirtualInput(const Sway& sway);
    ~VirtualInput();
    VirtualInput(const VirtualInput&) = delete;
    VirtualInput& operator=(const VirtualInput&) = delete;

    bool ok() const { return ok_; }
    std::string failure() const;
    // Each returns once the compositor has received the events; false if the client failed.
    bool type(const std::string& text);
    bool key(const std::string& keysym);
    // A left click at (x, y) of the layout, in logical pixels.
    bool click(int x, int y);

private:
    bool send(const std::string& command);

    const Sway& sway_;
    std::unique_ptr<TempDir> dir_;
    std::string outPath_;
    std::unique_ptr<Process> client_;
    int fifo_ = -1;
    unsigned sent_ = 0;
    bool ok_ = false;
};

} // namespace velmor::test
