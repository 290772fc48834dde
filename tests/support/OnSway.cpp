// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/OnSway.h"

namespace velmor::test {

OnSway::OnSway(Platform platform, double scale)
    : platform_(platform), sway_(std::make_unique<Sway>()) {
    if (!sway_->ok()) {
        failure_ = sway_->failure();
        return;
    }
    if (scale != 1.0 && !sway_->setScale(scale)) {
        failure_ = "sway did not take the output scale";
        return;
    }
    input_ = std::make_unique<VirtualInput>(*sway_);
    if (!input_->ok())
        failure_ = input_->failure();
}

std::optional<DesktopUser> OnSway::user() const {
    return sway_->user();
}

Process::Options OnSway::clientOptions() const {
    Process::Options options = sway_->clientOptions();
    options.env["QT_QPA_PLATFORM"] = platform_ == Platform::Wayland ? "wayland" : "xcb";
    return options;
}

// Mapped: listed at its width, not yet as the empty surface of its first configure.
std::optional<WindowId> OnSway::waitForWindow(Process& program, std::chrono::milliseconds timeout) {
    waitUntil(
        [&] {
            for (const SwayWindow& window : sway_->windows())
                if (window.pid == program.pid() && window.title == "VELMOR" &&
                    window.content.width > 300)
                    window_ = window;
            return window_.has_value() || !program.running();
        },
        timeout);
    if (!window_)
        return std::nullopt;
    return WindowId(window_->id);
}

std::optional<WindowGeometry> OnSway::geometry(WindowId id) const {
    for (const SwayWindow& window : sway_->windows())
        if (WindowId(window.id) == id)
            return WindowGeometry{window.content.x, window.content.y, window.content.width,
                                  window.content.height};
    return std::nullopt;
}

std::vector<SwayWindow> OnSway::windows(pid_t pid) const {
    std::vector<SwayWindow> mine;
    for (const SwayWindow& window : sway_->windows())
        if (window.pid == pid)
            mine.push_back(window);
    return mine;
}

// A box takes the focus from the main window as it opens.
std::vector<WindowId> OnSway::boxes(const Process& program, WindowId main) const {
    std::vector<WindowId> boxes;
    for (const SwayWindow& window : windows(program.pid()))
        if (WindowId(window.id) != main && window.focused)
            boxes.push_back(WindowId(window.id));
    return boxes;
}

bool OnSway::click(int x, int y) const {
    return input_->click(x, y);
}

bool OnSway::focus(WindowId window) const {
    const auto reply = sway_->message({"[con_id=" + std::to_string(window) + "] focus"});
    return reply && reply->status == 0;
}

bool OnSway::type(const std::string& text) const {
    return input_->type(text);
}

bool OnSway::key(const std::string& keysym) const {
    return input_->key(keysym);
}

} // namespace velmor::test
