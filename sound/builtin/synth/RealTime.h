// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>

namespace velmor::synth {

// Why a thread of this process runs without real time, for an output's description: what
// sched_setscheduler checks (the soft RLIMIT_RTPRIO and CAP_SYS_NICE, which root holds) as
// this process has them, and with `askedRtkit` that RTKit, asked over the system bus, gave
// none. E.g. "no real time here: RLIMIT_RTPRIO 0, no CAP_SYS_NICE, none from RTKit".
std::string realTimeRefusal(bool askedRtkit);

} // namespace velmor::synth
