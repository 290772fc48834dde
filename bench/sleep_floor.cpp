// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for the step error: a bare loop that sleeps one period on the monotonic clock and
// starts the next period at the moment it wakes, as the window's timer does. Prints the error
// |gap - period| of every step in microseconds, one per line.
//
// Usage: velmor_sleep_floor PERIOD_US COUNT [MIN_SECONDS]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmor_sleep_floor PERIOD_US COUNT [MIN_SECONDS]\n");
        return EXIT_FAILURE;
    }
    const long long periodNs = std::atoll(argv[1]) * 1000LL;
    const long count = std::atol(argv[2]);
    const long long minNs = argc > 3 ? static_cast<long long>(std::atof(argv[3]) * 1e9) : 0;
    std::vector<long long> errors;
    errors.reserve(static_cast<std::size_t>(count) + 100000);
    const timespec period{static_cast<time_t>(periodNs / 1000000000LL),
                          static_cast<long>(periodNs % 1000000000LL)};
    const long long start = nowNs();
    long long previous = start;
    while (static_cast<long>(errors.size()) < count || previous - start < minNs) {
        clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
        const long long woke = nowNs();
        errors.push_back(std::llabs(woke - previous - periodNs));
        previous = woke;
    }
    for (const long long e : errors)
        std::printf("%.3f\n", static_cast<double>(e) / 1000.0);
    return EXIT_SUCCESS;
}
