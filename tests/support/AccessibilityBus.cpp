// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/AccessibilityBus.h"

#include <stdexcept>
#include <sys/stat.h>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 15s;
const std::string kLauncher = "/usr/libexec/at-spi-bus-launcher";
const std::string kRegistry = "/usr/libexec/at-spi2-registryd";

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

} // namespace

AccessibilityBus::AccessibilityBus(const std::map<std::string, std::string>& displayEnv)
    : displayEnv_(displayEnv), dir_(std::make_unique<TempDir>()) {
    try {
        if (!start())
            registry_.reset();
    } catch (const std::runtime_error& error) {
        failure_ = error.what();
        registry_.reset();
    }
}

AccessibilityBus::~AccessibilityBus() = default;

bool AccessibilityBus::start() {
    // The launcher keeps its bus's socket under the runtime directory, named for the display:
    // a directory of its own keeps tests on other displays, and the desktop's, apart.
    const std::string runtime = dir_->path() + "/runtime";
    if (mkdir(runtime.c_str(), 0700) != 0) {
        failure_ = "cannot make the runtime directory " + runtime;
        return false;
    }
    displayEnv_["XDG_RUNTIME_DIR"] = runtime;

    // The display and the runtime directory go to what the bus starts on demand too.
    session_ = std::make_unique<SessionBus>(displayEnv_);
    if (!session_->ok()) {
        failure_ = "the D-Bus session bus did not start: " + session_->log();
        return false;
    }

    const std::string launcherLog = dir_->path() + "/launcher.log";
    launcher_ =
        std::make_unique<Process>(std::vector<std::string>{kLauncher, "--launch-immediately"},
                                  Process::Options{.env = env(),
                                                   .stdoutPath = launcherLog,
                                                   .stderrPath = launcherLog,
                                                   .deathSignal = SIGTERM});
    // Asked only once the launcher owns the name: a call to a name nobody owns would have the
    // session bus start a launcher of its own.
    const bool launched = waitUntil(
        [&] { return hasOwner(session_->address(), "org.a11y.Bus") || !launcher_->running(); },
        kStartTimeout);
    if (launched && launcher_->running()) {
        const auto reply =
            runProgram({"dbus-send", "--bus=" + session_->address(), "--print-reply=literal",
                        "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                       {}, kStartTimeout);
        // The literal reply is the address alone, indented, with no newline after it.
        if (reply && reply->status == 0)
            address_ = trimmed(reply->out);
    }
    if (address_.empty()) {
        failure_ = "the AT-SPI bus launcher did not start its bus: " + readFile(launcherLog);
        return false;
    }

    const std::string registryLog = dir_->path() + "/registry.log";
    registry_ = std::make_unique<Process>(std::vector<std::string>{kRegistry},
                                          Process::Options{.env = env(),
                                                           .stdoutPath = registryLog,
                                                           .stderrPath = registryLog,
                                                           .deathSignal = SIGTERM});
    const bool listed = waitUntil(
        [&] { return hasOwner(address_, "org.a11y.atspi.Registry") || !registry_->running(); },
        kStartTimeout);
    if (!listed || !registry_->running()) {
        failure_ = "the AT-SPI registry did not start: " + readFile(registryLog);
        return false;
    }
    return true;
}

bool AccessibilityBus::hasOwner(const std::string& busAddress, const std::string& name) const {
    const auto reply = runProgram({"dbus-send", "--bus=" + busAddress, "--print-reply=literal",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                                  {}, 5s);
    return reply && reply->status == 0 && reply->out.find("true") != std::string::npos;
}

bool AccessibilityBus::ok() const {
    return registry_ && registry_->running() && launcher_ && launcher_->running() && session_ &&
           session_->ok();
}

std::map<std::string, std::string> AccessibilityBus::env() const {
    std::map<std::string, std::string> env = displayEnv_;
    env["DBUS_SESSION_BUS_ADDRESS"] = session_->address();
    // Found through the session bus, as on a desktop; an address set around the test run
    // would lead to another bus.
    env["AT_SPI_BUS_ADDRESS"] = "";
    return env;
}

} // namespace velmor::test
