// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/wayland/WaylandVelmor.h"

#include "tests/support/ProgramPaths.h"

#include <memory>

namespace velmor::test {

using namespace std::chrono_literals;

namespace {

// The program is run under a file name of its own, so that what the desktop sees of it
// (app_id, WM_CLASS) comes from the program and not from the name of its file.
constexpr const char* kBinaryName = "velmor-under-test";

RunningVelmor::Launch inSway(const WaylandVelmor::Session& session) {
    RunningVelmor::Launch launch;
    const auto display = std::make_shared<OnSway>(session.platform, session.scale);
    if (display->failure().empty())
        launch.command = {reachablePath(*display->user(), VELMOR_BINARY, kBinaryName)};
    launch.display = display;
    launch.windowTimeout = 30s;
    return launch;
}

} // namespace

WaylandVelmor::WaylandVelmor(const Session& session) : RunningVelmor(inSway(session)) {}

std::vector<SwayWindow> WaylandVelmor::windows() const {
    return pid() != 0 ? onSway().windows(pid()) : std::vector<SwayWindow>{};
}

Rect WaylandVelmor::content() const {
    for (const SwayWindow& listed : windows())
        if (listed.id == mainWindow().id)
            return listed.content;
    return mainWindow().content;
}

std::string WaylandVelmor::title(WindowId window) const {
    for (const SwayWindow& listed : windows())
        if (WindowId(listed.id) == window)
            return listed.title;
    return {};
}

} // namespace velmor::test
