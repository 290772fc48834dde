// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/DisplayServer.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <memory>

namespace velmor::test {

// The program on a virtual X server of its own (Xvfb), without a window manager, driven by
// xdotool: RunningVelmor's display unless a test gives another.
class OnX11 : public DisplayServer {
public:
    // The screen, in device pixels.
    OnX11(int width, int height);
    // On a virtual X server that its owner keeps up for as long as this lives, and that other
    // programs may show windows on too (the benchmark's one display, with its frame watcher).
    explicit OnX11(Xvfb& existing);

    std::string failure() const override;
    std::optional<DesktopUser> user() const override { return std::nullopt; }
    Process::Options clientOptions() const override;
    std::optional<WindowId> waitForWindow(Process& program,
                                          std::chrono::milliseconds timeout) override;
    std::optional<WindowGeometry> geometry(WindowId window) const override;
    std::vector<WindowId> boxes(const Process& program, WindowId main) const override;
    bool click(int x, int y) const override;
    bool focus(WindowId window) const override;
    bool type(const std::string& text) const override;
    bool key(const std::string& keysym) const override;

    Xvfb& xvfb() { return xvfb_; }
    Xdo& xdo() { return xdo_; }

private:
    std::unique_ptr<Xvfb> own_; // null on another's server
    Xvfb& xvfb_;
    Xdo xdo_;
};

} // namespace velmor::test
