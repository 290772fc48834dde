// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/ProcStats.h"
#include "bench/ProgramRun.h"
#include "bench/Report.h"

#include <algorithm>
#include <vector>

namespace velmor::bench {

void usageFigures(const ProgramRun& run) {
    const ProgramLog& log = run.log;
    const auto ticksIn = [&](std::int64_t begin, std::int64_t end) {
        return static_cast<double>(
            std::count_if(log.ticks.begin(), log.ticks.end(),
                          [&](std::int64_t t) { return t >= begin && t < end; }));
    };
    const double idleSeconds = static_cast<double>(run.idleEnd - run.idleBegin) / 1e9;
    report("idle_seconds", idleSeconds, "s");
    report("idle_timer_ticks", ticksIn(run.idleBegin, run.idleEnd), "ticks");
    report("idle_gui_thread_wakes", run.idle.mainWakes, "wakes");
    report("idle_cpu", run.idle.total, "%core");
    report("idle_cpu_from_ticks", run.idle.ticks, "%core");
    report("idle_cpu_gui_thread", run.idle.main, "%core");
    report("idle_cpu_jack_thread", run.idle.jack, "%core");
    report("idle_jack_thread_wakes_per_s", run.idle.jackWakes / idleSeconds, "wakes/s");
    report("idle_cpu_other_threads", run.idle.others, "%core");
    const auto [oneBegin, oneEnd] = log.phases.at("step_1ms");
    const double oneSeconds = static_cast<double>(oneEnd - oneBegin) / 1e9;
    report("step_1ms_seconds", oneSeconds, "s");
    report("step_1ms_ticks_per_s", ticksIn(oneBegin, oneEnd) / oneSeconds, "ticks/s");
    report("step_1ms_cpu", run.oneMs.total, "%core");
    report("step_1ms_cpu_from_ticks", run.oneMs.ticks, "%core");
    report("step_1ms_cpu_gui_thread", run.oneMs.main, "%core");
    report("step_1ms_cpu_jack_thread", run.oneMs.jack, "%core");
}

} // namespace velmor::bench
