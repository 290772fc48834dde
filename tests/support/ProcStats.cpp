// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/ProcStats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmor::test {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint64_t statusField(const std::string& status, const std::string& name) {
    const auto at = status.find(name + ":");
    if (at == std::string::npos)
        return 0;
    return std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 10);
}

} // namespace

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t residentKb(pid_t pid) {
    return statusKb(pid, "VmRSS");
}

std::uint64_t statusKb(pid_t pid, const std::string& field) {
    return statusField(slurp("/proc/" + std::to_string(pid) + "/status"), field);
}

ProcSample sampleProcess(pid_t pid) {
    ProcSample sample;
    sample.steadyNs = steadyNowNs();
    const std::string base = "/proc/" + std::to_string(pid);
    sample.rssKb = residentKb(pid);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base + "/task", ec)) {
        const std::string dir = entry.path().string();
        ThreadSample thread;
        thread.tid = std::atoi(entry.path().filename().c_str());
        // The name stands in parentheses and may hold spaces; the fields follow the last ')'.
        const std::string stat = slurp(dir + "/stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        thread.comm = stat.substr(open + 1, close - open - 1);
        std::replace(thread.comm.begin(), thread.comm.end(), ' ', '_');
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14)
                thread.utimeTicks = std::stoull(field);
            if (index == 15)
                thread.stimeTicks = std::stoull(field);
        }
        std::istringstream(slurp(dir + "/schedstat")) >> thread.runNs;
        const std::string status = slurp(dir + "/status");
        thread.voluntary = statusField(status, "voluntary_ctxt_switches");
        thread.involuntary = statusField(status, "nonvoluntary_ctxt_switches");
        sample.threads.push_back(std::move(thread));
    }
    return sample;
}

std::string policyText(const ThreadPolicy& thread) {
    switch (thread.policy) {
    case 1:
        return "SCHED_FIFO " + std::to_string(thread.priority);
    case 2:
        return "SCHED_RR " + std::to_string(thread.priority);
    case 3:
        return "SCHED_BATCH";
    case 5:
        return "SCHED_IDLE";
    default:
        return "SCHED_OTHER";
    }
}

bool realTime(const ThreadPolicy& thread) {
    return thread.policy == 1 || thread.policy == 2;
}

std::vector<ThreadDelta> threadDeltas(const ProcSample& before, const ProcSample& after, int pid) {
    std::vector<ThreadDelta> deltas;
    for (const ThreadSample& end : after.threads) {
        const auto start = std::find_if(before.threads.begin(), before.threads.end(),
                                        [&](const ThreadSample& t) { return t.tid == end.tid; });
        if (start == before.threads.end())
            continue;
        deltas.push_back(
            {end.tid, end.comm,
             (end.utimeTicks + end.stimeTicks) - (start->utimeTicks + start->stimeTicks),
             end.runNs - start->runNs, end.voluntary - start->voluntary,
             end.involuntary - start->involuntary});
    }
    std::stable_partition(deltas.begin(), deltas.end(),
                          [pid](const ThreadDelta& d) { return d.tid == pid; });
    return deltas;
}

std::string formatSample(const ProcSample& sample) {
    std::ostringstream out;
    out << sample.steadyNs << ' ' << sample.rssKb << '\n';
    for (const ThreadSample& t : sample.threads)
        out << t.tid << ' ' << t.utimeTicks << ' ' << t.stimeTicks << ' ' << t.runNs << ' '
            << t.voluntary << ' ' << t.involuntary << ' ' << t.comm << '\n';
    return out.str();
}

ProcSample parseSample(const std::string& text) {
    ProcSample sample;
    std::istringstream in(text);
    in >> sample.steadyNs >> sample.rssKb;
    ThreadSample t;
    while (in >> t.tid >> t.utimeTicks >> t.stimeTicks >> t.runNs >> t.voluntary >> t.involuntary >>
           t.comm)
        sample.threads.push_back(t);
    return sample;
}

std::optional<double> percentile(std::vector<double> values, double p) {
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::size_t samplesFor(double p) {
    if (p <= 50)
        return 1;
    return static_cast<std::size_t>(std::ceil(100.0 / (100.0 - p) - 1e-9));
}

} // namespace velmor::test
