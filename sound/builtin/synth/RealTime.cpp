// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/RealTime.h"

#include <fstream>
#include <linux/capability.h>
#include <sys/resource.h>

namespace velmor::synth {
namespace {

// Whether the process's effective capabilities hold CAP_SYS_NICE ("CapEff:" in its status).
bool holdsSysNice() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("CapEff:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_NICE) & 1;
    return false;
}

} // namespace

std::string realTimeRefusal(bool askedRtkit) {
    std::string why = "no real time here: RLIMIT_RTPRIO ";
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0)
        why += "unknown";
    else if (limit.rlim_cur == RLIM_INFINITY)
        why += "unlimited";
    else
        why += std::to_string(limit.rlim_cur);
    why += holdsSysNice() ? ", CAP_SYS_NICE held" : ", no CAP_SYS_NICE";
    if (askedRtkit)
        why += ", none from RTKit";
    return why;
}

} // namespace velmor::synth
