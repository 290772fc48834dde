// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/DesktopUser.h"
#include "tests/support/Process.h"

#include <map>
#include <memory>
#include <string>

namespace velmor::test {

// A private D-Bus session bus (dbus-daemon --session) on a socket in a directory of its own,
// stopped by the destructor. Programs of a session without a bus start one of their own
// (libdbus's autolaunch), which forks away from the test and outlives it; this one is theirs
// instead. The constructor returns once the socket is there (or the daemon has ended; see ok()).
class SessionBus {
public:
    // Run as the test's account. `env` is added to the daemon's environment: the services it
    // starts on demand inherit it (a display, a runtime directory).
    explicit SessionBus(const std::map<std::string, std::string>& env = {});
    // Run as `user`.
    explicit SessionBus(const DesktopUser& user);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ok() const;
    // DBUS_SESSION_BUS_ADDRESS for its clients.
    const std::string& address() const { return address_; }
    std::map<std::string, std::string> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    }
    // What the daemon wrote on its standard output and error.
    std::string log() const;

private:
    void start(Process::Options options);

    std::unique_ptr<TempDir> dir_;
    std::string address_;
    std::unique_ptr<Process> daemon_;
};

} // namespace velmor::test
