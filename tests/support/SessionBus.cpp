// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/SessionBus.h"

#include <chrono>
#include <unistd.h>

namespace velmor::test {

namespace {

// A daemon's start, on a loaded machine.
constexpr auto kStartTimeout = std::chrono::seconds(30);

} // namespace

SessionBus::SessionBus(const std::map<std::string, std::string>& env)
    : dir_(std::make_unique<TempDir>()) {
    Process::Options options;
    options.env = env;
    start(options);
}

SessionBus::SessionBus(const DesktopUser& user) : dir_(std::make_unique<TempDir>()) {
    if (!giveTo(user, dir_->path()))
        return;
    Process::Options options;
    options.env = user.env(dir_->path());
    options.account = user.account();
    start(options);
}

void SessionBus::start(Process::Options options) {
    const std::string socket = dir_->path() + "/bus";
    options.stdoutPath = dir_->path() + "/dbus.log";
    options.stderrPath = options.stdoutPath;
    daemon_ = std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--session",
                                                                 "--nofork", "--nopidfile",
                                                                 "--address=unix:path=" + socket},
                                        options);
    waitUntil([&] { return !daemon_->running() || access(socket.c_str(), F_OK) == 0; },
              kStartTimeout);
    if (daemon_->running() && access(socket.c_str(), F_OK) == 0)
        address_ = "unix:path=" + socket;
}

SessionBus::~SessionBus() {
    daemon_.reset();
}

bool SessionBus::ok() const {
    return !address_.empty() && daemon_ && daemon_->running();
}

std::string SessionBus::log() const {
    return readFile(dir_->path() + "/dbus.log");
}

} // namespace velmor::test
