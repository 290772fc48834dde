// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Xvfb.h"

#include "tests/support/XDisplay.h"

#include <cctype>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// Xvfb runs xkbcomp while it starts, which is slow under a loaded parallel test run.
constexpr auto kStartTimeout = 15s;

} // namespace

Xvfb::Xvfb(int width, int height, int depth)
    : width_(width), height_(height), dir_(std::make_unique<TempDir>()) {
    const std::string numberPath = dir_->path() + "/display";
    Process::Options options;
    // Xvfb writes the display number to descriptor 1, our file, once it accepts clients.
    options.stdoutPath = numberPath;
    options.stderrPath = dir_->path() + "/xvfb.log";
    // On SIGTERM Xvfb removes its lock file and socket.
    options.deathSignal = SIGTERM;
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // -br: a black root window, so that screenshots of the empty screen are predictable.
    // -noreset: the server keeps its state when the last client disconnects.
    xvfb_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen",
                                                               "0", screen, "-nolisten", "tcp",
                                                               "-noreset", "-br"},
                                      options);
    std::string number;
    waitUntil(
        [&] {
            const std::string text = readFile(numberPath);
            if (text.find('\n') != std::string::npos) {
                number = text.substr(0, text.find('\n'));
                return true;
            }
            return !xvfb_->running();
        },
        kStartTimeout);
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number.front())))
        return;
    display_ = ":" + number;
    up_ = detail::XDisplay(display_).valid();
}

Xvfb::~Xvfb() = default;

bool Xvfb::ok() const {
    return up_ && xvfb_ && xvfb_->running();
}

std::map<std::string, std::string> Xvfb::env() const {
    // No session bus: with none set, libdbus would start one for the display (dbus-launch
    // --autolaunch) that outlives the server. A test that needs a bus sets its own.
    return {{"DISPLAY", display_},
            {"QT_QPA_PLATFORM", "xcb"},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

std::string Xvfb::log() const {
    return readFile(dir_->path() + "/xvfb.log");
}

} // namespace velmor::test
