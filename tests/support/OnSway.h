// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/DisplayServer.h"
#include "tests/support/Sway.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// The program in a headless sway session, natively or through the session's XWayland, as the
// session's account, found in the compositor's window list and driven by a virtual keyboard
// and pointer that are on the seat before the program starts. A window's id is its con_id.
class OnSway : public DisplayServer {
public:
    enum class Platform { Wayland, XWayland };
    // `scale`: the output's, set before the program starts.
    explicit OnSway(Platform platform, double scale = 1.0);

    std::string failure() const override { return failure_; }
    std::optional<DesktopUser> user() const override;
    Process::Options clientOptions() const override;
    std::optional<WindowId> waitForWindow(Process& program,
                                          std::chrono::milliseconds timeout) override;
    std::optional<WindowGeometry> geometry(WindowId window) const override;
    std::vector<WindowId> boxes(const Process& program, WindowId main) const override;
    bool click(int x, int y) const override;
    bool focus(WindowId window) const override;
    bool type(const std::string& text) const override;
    bool key(const std::string& keysym) const override;

    Sway& sway() { return *sway_; }
    VirtualInput& input() const { return *input_; }
    // The windows of the process `pid` as the compositor lists them now.
    std::vector<SwayWindow> windows(pid_t pid) const;
    // The main window as the compositor listed it once it was mapped.
    const SwayWindow& mainWindow() const { return *window_; }

private:
    Platform platform_;
    std::unique_ptr<Sway> sway_;
    std::unique_ptr<VirtualInput> input_;
    std::optional<SwayWindow> window_;
    std::string failure_;
};

} // namespace velmor::test
