// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"

#include <map>
#include <memory>
#include <string>

namespace velmor::test {

// The desktop's accessibility bus as a screen reader finds it, private to one test: a D-Bus
// session bus, AT-SPI's bus launcher on it (which owns org.a11y.Bus and runs the accessibility
// bus itself), and the AT-SPI registry on that bus. The constructor returns once the registry
// is listed on the accessibility bus (or something failed; see ok()); the destructor stops all
// three, the launcher with the bus it started.
class AccessibilityBus {
public:
    // `displayEnv`: what leads a client to the display (DISPLAY), for the bus and its clients.
    explicit AccessibilityBus(const std::map<std::string, std::string>& displayEnv);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // All three came up and still run.
    bool ok() const;
    // Which part did not start, and its output.
    const std::string& failure() const { return failure_; }
    // Environment for the program and for the reader: the display, the session bus, a runtime
    // directory of this bus's own, and no accessibility bus address from outside the test.
    std::map<std::string, std::string> env() const;
    // The accessibility bus's own address, as the launcher hands it out.
    const std::string& address() const { return address_; }

private:
    bool start();
    // Whether `name` has an owner on the bus at `busAddress` (without activating it).
    bool hasOwner(const std::string& busAddress, const std::string& name) const;

    std::map<std::string, std::string> displayEnv_;
    std::string address_;
    std::string failure_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<SessionBus> session_;
    std::unique_ptr<Process> launcher_;
    std::unique_ptr<Process> registry_;
};

} // namespace velmor::test
