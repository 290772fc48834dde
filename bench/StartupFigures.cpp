// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/FirstFrame.h"
#include "bench/Plan.h"
#include "bench/ProcStats.h"
#include "bench/ProgramRun.h"
#include "bench/Report.h"
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/Xvfb.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::Process;
using test::Xvfb;

void startup(const Xvfb& xvfb, const JackServer& jack, FirstFrame& watcher) {
    Process::Options velmorOptions;
    velmorOptions.env = xvfb.env();
    for (const auto& [name, value] : jack.env())
        velmorOptions.env[name] = value;
    Process::Options minimalOptions;
    minimalOptions.env = xvfb.env();

    std::vector<double> velmorMs;
    std::vector<double> minimalMs;
    std::vector<double> velmorRss;
    std::vector<double> minimalRss;
    std::vector<double> velmorShm;
    std::vector<double> minimalShm;
    // One run of each first, unmeasured, so that both start from warm caches.
    for (int run = -1; run < plan.startupRuns; ++run) {
        for (const bool isVelmor : {true, false}) {
            std::unique_ptr<Process> process;
            const auto ns = watcher.measure(
                [&] {
                    process = std::make_unique<Process>(
                        std::vector<std::string>{isVelmor ? VELMOR_BINARY : VELMOR_MINIMAL_BINARY},
                        isVelmor ? velmorOptions : minimalOptions);
                },
                isVelmor ? "VELMOR" : "VELMOR minimal", 20s);
            // Idle after start-up: what stays resident once the first frames are out.
            std::this_thread::sleep_for(1s);
            const double rssMb = static_cast<double>(residentKb(process->pid())) / 1024.0;
            const double shmMb = static_cast<double>(statusKb(process->pid(), "RssShmem")) / 1024.0;
            process->stop();
            if (run < 0)
                continue;
            if (!ns) {
                progress(std::string("  no first frame from ") + (isVelmor ? "velmor" : "minimal"));
                continue;
            }
            (isVelmor ? velmorMs : minimalMs).push_back(static_cast<double>(*ns) / 1e6);
            (isVelmor ? velmorRss : minimalRss).push_back(rssMb);
            (isVelmor ? velmorShm : minimalShm).push_back(shmMb);
        }
    }
    report("startup_velmor_median", percentile(velmorMs, 50), "ms");
    report("startup_minimal_median", percentile(minimalMs, 50), "ms");
    reportPercentile("startup_velmor_p90", velmorMs, 90, "ms");
    reportPercentile("startup_minimal_p90", minimalMs, 90, "ms");
    report("rss_velmor_idle", percentile(velmorRss, 50), "MB");
    report("rss_minimal_idle", percentile(minimalRss, 50), "MB");
    // Of it, shared memory: for velmor, the JACK server's segments that libjack maps into every
    // client; every other client of the server, the peer included, has the same.
    report("rss_velmor_idle_shared_memory", percentile(velmorShm, 50), "MB");
    report("rss_minimal_idle_shared_memory", percentile(minimalShm, 50), "MB");
}

void startupParts(const ProgramRun& run) {
    const ProgramLog& log = run.log;
    if (run.firstFrameNs) {
        std::int64_t previous = run.execNs;
        for (const auto& [name, ns] : log.startup) {
            report("startup_part_to_" + name, static_cast<double>(ns - previous) / 1e6, "ms");
            previous = ns;
        }
        report("startup_part_to_first_frame",
               static_cast<double>(run.execNs + *run.firstFrameNs - previous) / 1e6, "ms");
        report("startup_this_run", static_cast<double>(*run.firstFrameNs) / 1e6, "ms");
    }
}

} // namespace velmor::bench
