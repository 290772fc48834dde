// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Xdo.h"

#include "tests/support/Process.h"
#include "tests/support/XDisplay.h"
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>
#include <sstream>
#include <string_view>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// xdotool's --name takes an extended regular expression; this one matches `name` only.
std::string exactPattern(const std::string& name) {
    std::string pattern = "^";
    for (const char c : name) {
        if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        result.push_back(word);
    return result;
}

} // namespace

Xdo::Xdo(const Xvfb& server) : display_(server.display()) {}

Xdo::Xdo(std::string display) : display_(std::move(display)) {}

Xdo::Output Xdo::run(const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = runProgram(argv, {{"DISPLAY", display_}}, timeout);
    if (!result)
        return {};
    // xdotool reports an unknown key name on stderr but still exits with 0.
    const bool ok = result->status == 0 && result->err.find("No such key") == std::string::npos;
    return {ok, result->out};
}

bool Xdo::command(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
    return run(args, timeout).ok;
}

std::vector<WindowId> Xdo::findWindows(const std::string& name) const {
    std::vector<WindowId> windows;
    const auto result = run({"search", "--onlyvisible", "--name", exactPattern(name)});
    if (!result.ok)
        return windows;
    for (const auto& word : words(result.out))
        windows.push_back(std::stoul(word));
    return windows;
}

std::optional<WindowId> Xdo::findWindow(const std::string& name,
                                        std::chrono::milliseconds timeout) const {
    std::optional<WindowId> found;
    waitUntil(
        [&] {
            const auto windows = findWindows(name);
            if (!windows.empty())
                found = windows.front();
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<std::string> Xdo::windowName(WindowId window) const {
    auto result = run({"getwindowname", std::to_string(window)});
    if (!result.ok)
        return std::nullopt;
    if (!result.out.empty() && result.out.back() == '\n')
        result.out.pop_back();
    return result.out;
}

std::optional<WindowGeometry> Xdo::geometry(WindowId window) const {
    // Lines "X=18", "Y=489", "WIDTH=...", "HEIGHT=..."; without a window manager X and Y
    // are the client area's origin, as nothing reparents the window into a frame.
    const auto result = run({"getwindowgeometry", "--shell", std::to_string(window)});
    if (!result.ok)
        return std::nullopt;
    WindowGeometry g;
    int found = 0;
    for (const auto& line : words(result.out)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        int* field = key == "X"        ? &g.x
                     : key == "Y"      ? &g.y
                     : key == "WIDTH"  ? &g.width
                     : key == "HEIGHT" ? &g.height
                                       : nullptr;
        if (field != nullptr) {
            *field = std::stoi(line.substr(eq + 1));
            ++found;
        }
    }
    if (found != 4)
        return std::nullopt;
    return g;
}

// No --sync on mousemove: xdotool then waits for a motion that never comes when the
// pointer is already there. The server handles the move before the button, in order.
bool Xdo::moveMouse(int x, int y) const {
    return run({"mousemove", std::to_string(x), std::to_string(y)}).ok;
}

bool Xdo::click(int x, int y, int button) const {
    return run({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)})
        .ok;
}

bool Xdo::mouseDown(int x, int y, int button) const {
    return run({"mousemove", std::to_string(x), std::to_string(y), "mousedown",
                std::to_string(button)})
        .ok;
}

bool Xdo::mouseUp(int button) const {
    return run({"mouseup", std::to_string(button)}).ok;
}

bool Xdo::type(const std::string& text, std::chrono::milliseconds delay) const {
    return run({"type", "--delay", std::to_string(delay.count()), "--", text}).ok;
}

bool Xdo::key(const std::string& keys) const {
    std::vector<std::string> args = {"key", "--"};
    const auto list = words(keys);
    if (list.empty())
        return false;
    args.insert(args.end(), list.begin(), list.end());
    return run(args).ok;
}

bool Xdo::focus(WindowId window) const {
    return run({"windowfocus", std::to_string(window)}).ok;
}

bool Xdo::closeWindow(WindowId window) const {
    detail::XDisplay x(display_);
    if (!x.valid())
        return false;
    return x.checked([&] {
        Display* d = x.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &event);
    });
}

} // namespace velmor::test
