// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>

namespace velmor::bench {

// Whether this machine lets the benchmark's processes run threads at real-time priority, as
// the system answers: the account is root, its RLIMIT_RTPRIO is above 0, or RTKit owns its
// name on the system bus (it grants real time to a desktop user's threads).
struct RealTime {
    bool allowed = false;
    std::string why; // e.g. "allowed: root; RLIMIT_RTPRIO 0; no RTKit on the system bus"
};
RealTime realTimeHere();

} // namespace velmor::bench
