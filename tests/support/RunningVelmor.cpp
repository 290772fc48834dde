// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/RunningVelmor.h"

#include "tests/support/DesktopUser.h"
#include "tests/support/Text.h"

#include "app/Layout.h"
#include "keys/NoteKeys.h"
#include "tests/support/OnX11.h"
#include "tests/support/ProgramPaths.h"

#include <algorithm>
#include <thread>

namespace velmor::test {

using namespace std::chrono_literals;

ControlSpec inClientArea(const ControlSpec& spec) {
    ControlSpec placed = spec;
    for (const ControlSpec& frame : kControls)
        if (frame.name == spec.container) {
            placed.left += frame.left;
            placed.top += frame.top;
        }
    return placed;
}

std::optional<std::pair<int, int>> controlCentre(const std::string& name) {
    for (const NoteKey& key : kNoteKeys)
        if (key.name == name) {
            // Below the black keys for a white key, so that the click lands on its own face.
            const int y = key.colour == KeyColour::White ? key.top + 900 : key.top + 400;
            return std::pair{pixels(key.left + keyWidth(key) / 2), pixels(y)};
        }
    for (const ControlSpec& spec : kControls)
        if (spec.name == name) {
            const ControlSpec placed = inClientArea(spec);
            // An option is clicked on its round mark, clear of any neighbour it overlaps.
            const int x = placed.kind == ControlKind::Option ? placed.left + 150
                                                             : placed.left + placed.width / 2;
            return std::pair{pixels(x), pixels(placed.top + placed.height / 2)};
        }
    return std::nullopt;
}

std::vector<std::string> synthClients(const JackServer& server) {
    std::vector<std::string> clients;
    for (const std::string& port : server.audioOutputs().value_or(std::vector<std::string>{}))
        if (port.starts_with("VELMOR")) {
            const std::string client = port.substr(0, port.find(':'));
            if (std::find(clients.begin(), clients.end(), client) == clients.end())
                clients.push_back(client);
        }
    return clients;
}

RunningVelmor::RunningVelmor(bool withPeer)
    : RunningVelmor([withPeer] {
          Launch launch;
          launch.withPeer = withPeer;
          return launch;
      }()) {}

RunningVelmor::RunningVelmor(const Launch& launch)
    : launch_(launch),
      screen_(launch.display ? launch.display
                             : std::make_shared<OnX11>(launch.screenWidth, launch.screenHeight)) {
    if (const std::string failure = screen_->failure(); !failure.empty()) {
        failure_ = failure;
        return;
    }
    if (launch.nothingToSoundOn) {
        noSound_ = std::make_unique<NoSound>();
        if (!noSound_->ok()) {
            failure_ = noSound_->failure();
            return;
        }
    } else if (launch.withJack && launch.server) {
        server_ = launch.server;
    } else if (launch.withJack) {
        // As the display's account: the program reaches a server by its per-user files.
        jack_ = std::make_unique<JackServer>(48000, launch.jackPeriod, screen_->user());
        server_ = jack_.get();
        if (!jack_->ok()) {
            failure_ = "JACK server: " + jack_->log();
            return;
        }
        if (launch.withPeer) {
            dump_ = std::make_unique<MidiDump>(*jack_);
            if (!dump_->ok()) {
                failure_ = "jack_midi_dump did not come up";
                return;
            }
        }
        if (launch.beforeStart)
            launch.beforeStart(*jack_);
    }
    if (launch.bus == Bus::Session) {
        const auto user = screen_->user();
        session_ = user ? std::make_unique<SessionBus>(*user) : std::make_unique<SessionBus>();
        if (!session_->ok()) {
            failure_ = "the D-Bus session bus did not start: " + session_->log();
            return;
        }
    } else if (launch.bus == Bus::Accessibility) {
        accessibility_ = std::make_unique<AccessibilityBus>(screen_->clientOptions().env);
        if (!accessibility_->ok()) {
            failure_ = "accessibility bus: " + accessibility_->failure();
            return;
        }
    }
    dir_ = std::make_unique<TempDir>();
    up_ = !launch.startProgram || start();
}

RunningVelmor::~RunningVelmor() = default;

bool RunningVelmor::start() {
    if (!dir_ || velmor_)
        return false;
    Process::Options options = screen_->clientOptions();
    if (server_)
        for (const auto& [name, value] : server_->env())
            options.env[name] = value;
    if (noSound_)
        for (const auto& [name, value] : noSound_->env())
            options.env[name] = value;
    for (const auto& [name, value] : busEnv())
        options.env[name] = value;
    if (launch_.takesApart && !launch_.env.contains("XDG_DATA_HOME")) {
        // The takes never go into the home of the account that runs the tests.
        data_ = std::make_unique<TempDir>();
        if (const auto user = screen_->user(); user && !user->self)
            giveTo(*user, data_->path());
        options.env["XDG_DATA_HOME"] = data_->path();
    }
    for (const auto& [name, value] : launch_.env)
        options.env[name] = value;
    options.stdoutPath = dir_->path() + "/stdout";
    options.stderrPath = dir_->path() + "/stderr";
    const std::vector<std::string> command =
        launch_.command.empty() ? std::vector<std::string>{VELMOR_BINARY} : launch_.command;
    started_ = std::chrono::steady_clock::now();
    velmor_ = std::make_unique<Process>(command, options);
    up_ = !launch_.waitForWindow || awaitWindow(launch_.windowTimeout);
    return up_;
}

bool RunningVelmor::awaitWindow(std::chrono::milliseconds timeout) {
    window_ = screen_->waitForWindow(*velmor_, timeout);
    windowWait_ = std::chrono::steady_clock::now() - started_;
    if (!window_) {
        failure_ = "the window did not appear; stderr: " + errorOutput();
        return false;
    }
    if (const auto geometry = screen_->geometry(*window_)) {
        geometry_ = *geometry;
        return true;
    }
    failure_ = "no geometry for the window";
    window_.reset();
    return false;
}

bool RunningVelmor::focusWindow(std::chrono::milliseconds timeout) {
    if (!velmor_ || (!window_ && !awaitWindow(timeout)))
        return false;
    return screen_->focus(*window_);
}

Xvfb& RunningVelmor::display() {
    return dynamic_cast<OnX11&>(*screen_).xvfb();
}

Xdo& RunningVelmor::xdo() {
    return dynamic_cast<OnX11&>(*screen_).xdo();
}

std::map<std::string, std::string> RunningVelmor::busEnv() const {
    if (accessibility_)
        return accessibility_->env();
    if (session_)
        return session_->env();
    return {};
}

bool RunningVelmor::click(const std::string& control) const {
    const auto centre = controlCentre(control);
    return centre && screen_->click(screenX(centre->first), screenY(centre->second));
}

bool RunningVelmor::type(const std::string& text) const {
    return screen_->focus(*window_) && screen_->type(text);
}

std::optional<WindowId> RunningVelmor::waitForBox(std::chrono::milliseconds timeout) const {
    std::optional<WindowId> box;
    waitUntil(
        [&] {
            if (velmor_)
                for (WindowId id : screen_->boxes(*velmor_, window_.value_or(0)))
                    box = id;
            return box.has_value();
        },
        timeout);
    return box;
}

bool RunningVelmor::dismiss(WindowId box) const {
    return screen_->focus(box) && screen_->key("Return");
}

bool RunningVelmor::dismissBox(std::chrono::milliseconds timeout) const {
    const auto box = waitForBox(timeout);
    return box && dismiss(*box);
}

std::optional<int> RunningVelmor::exitThroughTheBox(std::chrono::milliseconds boxTimeout,
                                                    std::chrono::milliseconds exitTimeout) {
    if (!click("cmdexit")) {
        failure_ = "E X I T could not be clicked";
        return std::nullopt;
    }
    if (!dismissBox(boxTimeout)) {
        failure_ = "no closing box";
        return std::nullopt;
    }
    const auto status = waitForExit(exitTimeout);
    if (!status)
        failure_ = "the program did not end";
    return status;
}

std::optional<int> RunningVelmor::waitForExit(std::chrono::milliseconds timeout) {
    return velmor_ ? velmor_->wait(timeout) : std::nullopt;
}

std::string RunningVelmor::standardOutput() const {
    return dir_ ? readFile(dir_->path() + "/stdout") : std::string();
}

std::string RunningVelmor::errorOutput() const {
    return dir_ ? readProgramErrors(dir_->path() + "/stderr") : std::string();
}

std::string RunningVelmor::takesFolder() const {
    return data_ ? data_->path() + "/velmor/takes" : std::string();
}

std::string RunningVelmor::errorsBesideTakes() const {
    std::string kept;
    for (const std::string& line : lines(errorOutput()))
        if (!line.starts_with("VELMOR kept the take in "))
            kept += line + "\n";
    return kept;
}

} // namespace velmor::test
