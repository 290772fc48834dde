// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramRun.h"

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
    report(Figure::idle_seconds, idleSeconds);
    report(Figure::idle_timer_ticks, ticksIn(run.idleBegin, run.idleEnd));
    report(Figure::idle_gui_thread_wakes, run.idle.mainWakes);
    report(Figure::idle_cpu, run.idle.total);
    report(Figure::idle_cpu_from_ticks, run.idle.ticks);
    report(Figure::idle_cpu_gui_thread, run.idle.main);
    report(Figure::idle_cpu_jack_thread, run.idle.jack);
    report(Figure::idle_jack_thread_wakes_per_s, run.idle.jackWakes / idleSeconds);
    report(Figure::idle_cpu_other_threads, run.idle.others);
    const auto [oneBegin, oneEnd] = log.phases.at("step_1ms");
    const double oneSeconds = static_cast<double>(oneEnd - oneBegin) / 1e9;
    report(Figure::step_1ms_seconds, oneSeconds);
    report(Figure::step_1ms_ticks_per_s, ticksIn(oneBegin, oneEnd) / oneSeconds);
    report(Figure::step_1ms_cpu, run.oneMs.total);
    report(Figure::step_1ms_cpu_from_ticks, run.oneMs.ticks);
    report(Figure::step_1ms_cpu_gui_thread, run.oneMs.main);
    report(Figure::step_1ms_cpu_jack_thread, run.oneMs.jack);
}

} // namespace velmor::bench
