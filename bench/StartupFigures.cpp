// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcStats.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramLog.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Xvfb.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::Process;
using test::Xvfb;

namespace {

// The moments velmor_bench marks at its start, each as the time since the one before; the
// first from exec, the last ("first_frame") to the frame the watcher saw.
void addParts(const ProgramLog& log, std::int64_t execNs, std::int64_t firstFrameNs,
              std::map<std::string, std::vector<double>>& parts) {
    std::int64_t previous = execNs;
    for (const auto& [name, ns] : log.startup) {
        parts[name].push_back(static_cast<double>(ns - previous) / 1e6);
        previous = ns;
    }
    parts["first_frame"].push_back(static_cast<double>(execNs + firstFrameNs - previous) / 1e6);
}

} // namespace

void startup(Xvfb& xvfb, JackServer& jack, FirstFrame& watcher) {
    test::RunningVelmor::Launch velmorLaunch;
    velmorLaunch.server = &jack;
    velmorLaunch = onHarness(xvfb, velmorLaunch);
    Process::Options minimalOptions;
    minimalOptions.env = xvfb.env();

    // velmor itself, the two floors, and the benchmark's build for where the time goes.
    enum Kind { Velmor, Minimal, MinimalText, Bench };
    std::map<Kind, std::vector<double>> ms;
    std::map<Kind, std::vector<double>> rss;
    std::map<Kind, std::vector<double>> shm;
    std::map<std::string, std::vector<double>> parts;
    // One run of each first, unmeasured, so that all start from warm caches.
    for (int run = -1; run < plan.startupRuns; ++run) {
        for (const Kind kind : {Velmor, Minimal, MinimalText, Bench}) {
            std::unique_ptr<Process> process;
            std::unique_ptr<BenchProgram> bench;
            std::unique_ptr<test::RunningVelmor> velmor;
            if (kind == Velmor)
                velmor = std::make_unique<test::RunningVelmor>(velmorLaunch);
            const std::int64_t execNs = steadyNowNs();
            const auto ns = watcher.measure(
                [&] {
                    if (kind == Bench)
                        bench = std::make_unique<BenchProgram>(xvfb, jack);
                    else if (kind == Velmor)
                        velmor->start();
                    else
                        process = std::make_unique<Process>(
                            kind == Minimal
                                ? std::vector<std::string>{VELMOR_MINIMAL_BINARY}
                                : std::vector<std::string>{VELMOR_MINIMAL_BINARY, "--text"},
                            minimalOptions);
                },
                kind == Minimal       ? "VELMOR minimal"
                : kind == MinimalText ? "VELMOR minimal text"
                                      : "VELMOR",
                20s);
            // Idle after start-up: what stays resident once the first frames are out.
            std::this_thread::sleep_for(1s);
            const pid_t pid = bench ? bench->pid() : velmor ? velmor->pid() : process->pid();
            const double rssMb = static_cast<double>(residentKb(pid)) / 1024.0;
            const double shmMb = static_cast<double>(statusKb(pid, "RssShmem")) / 1024.0;
            std::optional<ProgramLog> log;
            if (bench) {
                bench->send("quit");
                if (bench->waitFor("quit", 20s) && bench->wait(20s))
                    log = readLog(bench->dir() + "/log.txt");
                else
                    progress("  the benchmark's build did not end: " + bench->errors());
            } else {
                velmor.reset();
                process.reset();
            }
            // Until the server has let go of the program's clients: one that is still being
            // dropped holds up the next client's open for seconds.
            if (kind == Velmor &&
                !test::waitUntil([&] { return !portListed(jack, "VELMOR"); }, 10s))
                progress("  the program's ports are still listed 10 s after its end");
            if (run < 0)
                continue;
            if (!ns) {
                progress("  no first frame from run " + std::to_string(run) + " of kind " +
                         std::to_string(kind));
                continue;
            }
            ms[kind].push_back(static_cast<double>(*ns) / 1e6);
            rss[kind].push_back(rssMb);
            shm[kind].push_back(shmMb);
            if (log)
                addParts(*log, execNs, *ns, parts);
        }
    }
    report(Figure::startup_velmor_median, percentile(ms[Velmor], 50));
    report(Figure::startup_minimal_median, percentile(ms[Minimal], 50));
    report(Figure::startup_minimal_text_median, percentile(ms[MinimalText], 50));
    report(Figure::startup_bench_median, percentile(ms[Bench], 50));
    reportPercentile(Figure::startup_velmor_p90, ms[Velmor], 90);
    reportPercentile(Figure::startup_minimal_p90, ms[Minimal], 90);
    reportPercentile(Figure::startup_minimal_text_p90, ms[MinimalText], 90);
    // Named as the program's log names the moments: one it does not declare ends the bench.
    for (const auto& [name, values] : parts) {
        const auto [figure, part] = named("startup_part_to_" + name + "_median");
        report(figure, percentile(values, 50), part);
    }
    report(Figure::rss_velmor_idle, percentile(rss[Velmor], 50));
    report(Figure::rss_minimal_idle, percentile(rss[Minimal], 50));
    report(Figure::rss_minimal_text_idle, percentile(rss[MinimalText], 50));
    // Of it, shared memory: for velmor, the JACK server's segments that libjack maps into every
    // client; every other client of the server, the peer included, has the same.
    report(Figure::rss_velmor_idle_shared_memory, percentile(shm[Velmor], 50));
    report(Figure::rss_minimal_idle_shared_memory, percentile(shm[Minimal], 50));
}

} // namespace velmor::bench
