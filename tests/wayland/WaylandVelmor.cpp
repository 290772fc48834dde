// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/wayland/WaylandVelmor.h"

#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"

namespace velmor::test {

using namespace std::chrono_literals;

namespace {

// The program is run under a file name of its own, so that what the desktop sees of it
// (app_id, WM_CLASS) comes from the program and not from the name of its file.
constexpr const char* kBinaryName = "velmor-under-test";
constexpr auto kWindowTimeout = 30s;

} // namespace

WaylandVelmor::WaylandVelmor(const Launch& launch) {
    sway_ = std::make_unique<Sway>();
    if (!sway_->ok()) {
        failure_ = sway_->failure();
        return;
    }
    if (launch.scale != 1.0 && !sway_->setScale(launch.scale)) {
        failure_ = "sway did not take the output scale";
        return;
    }
    jack_ = std::make_unique<JackServer>(48000, 256, sway_->user());
    if (!jack_->ok()) {
        failure_ = "JACK server: " + jack_->log();
        return;
    }
    dump_ = std::make_unique<MidiDump>(*jack_);
    if (!dump_->ok()) {
        failure_ = "jack_midi_dump did not come up";
        return;
    }
    input_ = std::make_unique<VirtualInput>(*sway_);
    if (!input_->ok()) {
        failure_ = input_->failure();
        return;
    }

    dir_ = std::make_unique<TempDir>();
    Process::Options options = sway_->clientOptions();
    for (const auto& [name, value] : jack_->clientOptions().env)
        if (name.starts_with("JACK_"))
            options.env[name] = value;
    options.env["QT_QPA_PLATFORM"] = launch.platform == Platform::Wayland ? "wayland" : "xcb";
    options.stdoutPath = dir_->path() + "/stdout";
    options.stderrPath = dir_->path() + "/stderr";
    velmor_ = std::make_unique<Process>(
        std::vector<std::string>{reachablePath(sway_->user(), VELMOR_BINARY, kBinaryName)},
        options);

    const pid_t pid = velmor_->pid();
    waitUntil(
        [&] {
            for (const SwayWindow& window : sway_->windows())
                if (window.pid == pid && window.title == "VELMOR" && window.content.width > 300)
                    window_ = window;
            return window_.has_value() || !velmor_->running();
        },
        kWindowTimeout);
    if (!window_)
        failure_ = "the window did not appear; the program's errors:\n" + errorOutput();
}

WaylandVelmor::~WaylandVelmor() = default;

std::vector<SwayWindow> WaylandVelmor::windows() const {
    std::vector<SwayWindow> mine;
    for (const SwayWindow& window : sway_->windows())
        if (velmor_ && window.pid == velmor_->pid())
            mine.push_back(window);
    return mine;
}

bool WaylandVelmor::click(const std::string& control) {
    const auto centre = controlCentre(control);
    return centre && window_ &&
           input_->click(window_->content.x + centre->first, window_->content.y + centre->second);
}

std::optional<SwayWindow> WaylandVelmor::waitForBox(std::chrono::milliseconds timeout) const {
    std::optional<SwayWindow> box;
    waitUntil(
        [&] {
            for (const SwayWindow& window : windows())
                if (window.id != window_->id && window.focused)
                    box = window;
            return box.has_value();
        },
        timeout);
    return box;
}

std::optional<int> WaylandVelmor::waitForExit(std::chrono::milliseconds timeout) {
    return velmor_ ? velmor_->wait(timeout) : std::nullopt;
}

std::string WaylandVelmor::errorOutput() const {
    return dir_ ? readProgramErrors(dir_->path() + "/stderr") : std::string();
}

} // namespace velmor::test
