// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/ProcessFiles.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmor::test {

// The CPU and wake-up counters of one thread, from /proc/PID/task/TID.
struct ThreadSample {
    int tid = 0;
    std::string comm;
    std::uint64_t utimeTicks = 0; // stat fields 14 and 15, in clock ticks (sysconf(_SC_CLK_TCK))
    std::uint64_t stimeTicks = 0;
    std::uint64_t runNs = 0;     // schedstat: time on a CPU, in nanoseconds
    std::uint64_t voluntary = 0; // status: voluntary_ctxt_switches, one per sleep
    std::uint64_t involuntary = 0;
};

// Every thread of a process at one moment, and its resident set.
struct ProcSample {
    std::int64_t steadyNs = 0; // steady_clock at the reading
    std::uint64_t rssKb = 0;   // VmRSS
    std::vector<ThreadSample> threads;
};

ProcSample sampleProcess(pid_t pid);
std::uint64_t residentKb(pid_t pid);
// A field of /proc/PID/status in kB, such as "RssShmem" (shared memory mapped and resident).
std::uint64_t statusKb(pid_t pid, const std::string& field);

// One thread's change between two samples of the same process.
struct ThreadDelta {
    int tid = 0;
    std::string comm;
    std::uint64_t ticks = 0; // utime + stime
    std::uint64_t runNs = 0;
    std::uint64_t wakes = 0; // voluntary context switches: the thread slept and was woken
    std::uint64_t involuntary = 0;
};
// Threads present in both samples, the main thread (tid == pid) first.
std::vector<ThreadDelta> threadDeltas(const ProcSample& before, const ProcSample& after, int pid);

// One line per thread, "tid utime stime runNs voluntary involuntary comm", and back.
std::string formatSample(const ProcSample& sample);
ProcSample parseSample(const std::string& text);

// How the kernel schedules one thread: schedulingOfThreads gives every thread's.
using ThreadPolicy = ThreadScheduling;
// "SCHED_FIFO 88", "SCHED_OTHER".
std::string policyText(const ThreadPolicy& thread);
bool realTime(const ThreadPolicy& thread);

std::int64_t steadyNowNs();

// Nearest-rank percentile (0..100) of `values`, which it sorts; nullopt for none.
std::optional<double> percentile(std::vector<double> values, double p);
// The fewest samples for which percentile `p` is more than the largest of them: one up to
// the median, 100 / (100 - p) above it (10 for p90, 100 for p99).
std::size_t samplesFor(double p);

} // namespace velmor::test
