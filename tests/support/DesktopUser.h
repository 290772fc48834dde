// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <map>
#include <optional>
#include <string>

namespace velmor::test {

// The unprivileged account that runs a desktop session for a test: a Wayland compositor
// refuses to run as root, and every program of the session (the compositor, the JACK
// server and its clients, the program under test) must run as one account, so that they
// share the compositor's socket and JACK's per-user server files.
//
// When the tests run as root this is the account "velmor-desktop", created on first use
// (useradd); otherwise it is the test's own account.
struct DesktopUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool self = false; // the test's own account: nothing to switch

    // For Process::Options::account; empty when the account is the test's own.
    std::optional<Process::Options::Account> account() const;
    // The environment every program of the account gets: HOME, and the sanitizers'
    // suppression files at places the account can read.
    std::map<std::string, std::string> env(const std::string& home) const;
};

// The account, or nullopt with the reason in `failure`.
std::optional<DesktopUser> desktopUser(std::string& failure);

// A path of `file` that `user` can read and run: the file itself when every directory above
// it lets others through, else a copy in a directory of the test process that the account can
// read (a checkout under root's home is closed to it). Throws std::runtime_error when the copy
// fails. `name` renames the copy (empty: the file's own name).
std::string reachablePath(const DesktopUser& user, const std::string& file,
                          const std::string& name = {});

// Makes `path` (a directory the test created) the account's own, mode 0700; false on failure.
bool giveTo(const DesktopUser& user, const std::string& path);

} // namespace velmor::test
