// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <map>
#include <memory>
#include <string>

namespace velmor::test {

// A virtual X server on a display number of its own: Xvfb picks the first free number
// itself (-displayfd), which is safe when tests start servers in parallel. The constructor
// returns once the server accepts connections (or has failed; see ok()); the destructor
// stops it.
class Xvfb {
public:
    explicit Xvfb(int width = 1280, int height = 1024, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // The server came up and still runs.
    bool ok() const;
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Environment for a client of this server: DISPLAY, the X11 platform for Qt so that a
    // Wayland session around the test run is never used, and no session bus.
    std::map<std::string, std::string> env() const;
    // The server's own output, for a failure message.
    std::string log() const;

private:
    int width_;
    int height_;
    bool up_ = false;
    std::string display_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> xvfb_;
};

} // namespace velmor::test
