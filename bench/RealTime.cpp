// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/RealTime.h"

#include "tests/support/Process.h"

#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace velmor::bench {

namespace {

bool rtkitOnBus() {
    const auto result =
        test::runProgram({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.RealtimeKit1"},
                         {}, std::chrono::seconds(5));
    return result && result->status == 0 && result->out.find("boolean true") != std::string::npos;
}

} // namespace

RealTime realTimeHere() {
    RealTime here;
    const bool root = ::geteuid() == 0;
    rlimit limit{};
    const rlim_t rtprio = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
    const bool rtkit = rtkitOnBus();
    here.allowed = root || rtprio > 0 || rtkit;
    here.why = std::string(here.allowed ? "allowed: " : "not allowed: ") +
               (root ? "root" : "not root") + ", RLIMIT_RTPRIO " +
               (rtprio == RLIM_INFINITY ? std::string("unlimited") : std::to_string(rtprio)) +
               ", " + (rtkit ? "RTKit on the system bus" : "no RTKit on the system bus");
    return here;
}

} // namespace velmor::bench
