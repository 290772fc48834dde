// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::bench {
namespace {

struct Row {
    std::string figure;
    std::optional<double> value;
    std::optional<double> floor;
    std::string unit;
    std::string target;
    std::optional<bool> met;
};

} // namespace

void table() {
    std::vector<Row> rows;
    const auto value = [](const std::string& name) { return figure(name); };
    for (const Tempo& tempo : tempos) {
        const std::string base = tempo.name;
        const auto v = value(base + "_handover_p99");
        const auto f = value(base + "_floor_p99");
        std::optional<bool> met;
        if (v && f)
            met = *v <= 1.0 && *v <= 3.0 * *f;
        rows.push_back({base + " hand-over p99", v, f, "ms", "<= 1 ms and <= 3x floor", met});
    }
    for (const Tempo& tempo : tempos) {
        const std::string base = tempo.name;
        const auto v = value(base + "_peer_p99");
        rows.push_back({base + " JACK peer p99", v, value(base + "_floor_p99"), "ms", "<= 0.5 ms",
                        v ? std::optional<bool>(*v <= 0.5) : std::nullopt});
    }
    for (const char* kind : {"click", "typed"}) {
        const auto v = value(std::string("key_") + kind + "_handover_p99");
        rows.push_back({std::string("key ") + kind + " to hand-over p99", v, std::nullopt, "ms",
                        "<= 0.2 ms", v ? std::optional<bool>(*v <= 0.2) : std::nullopt});
    }
    for (const char* kind : {"click", "typed"})
        rows.push_back({std::string("key ") + kind + " to JACK peer p99",
                        value(std::string("key_") + kind + "_peer_p99"), std::nullopt, "ms", "-",
                        std::nullopt});
    {
        const auto v = value("startup_velmor_median");
        const auto f = value("startup_minimal_median");
        rows.push_back({"start-up median", v, f, "ms", "<= 1.3x minimal",
                        v && f ? std::optional<bool>(*v <= 1.3 * *f) : std::nullopt});
    }
    {
        const auto v = value("rss_velmor_idle");
        const auto f = value("rss_minimal_idle");
        rows.push_back({"RSS idle", v, f, "MB", "<= minimal + 10 MB",
                        v && f ? std::optional<bool>(*v <= *f + 10.0) : std::nullopt});
        // Without the shared memory that libjack maps from the server, for comparison only.
        const auto vs = value("rss_velmor_idle_shared_memory");
        const auto fs = value("rss_minimal_idle_shared_memory");
        if (v && f && vs && fs)
            rows.push_back(
                {"  RSS less shared memory", *v - *vs, *f - *fs, "MB", "-", std::nullopt});
    }
    {
        const auto v = value("idle_timer_ticks");
        rows.push_back({"idle timer ticks (20 s)", v, std::nullopt, "ticks", "0",
                        v ? std::optional<bool>(*v == 0) : std::nullopt});
        rows.push_back({"idle GUI thread wakes (20 s)", value("idle_gui_thread_wakes"),
                        std::nullopt, "wakes", "-", std::nullopt});
        rows.push_back({"idle CPU", value("idle_cpu"), std::nullopt, "%core", "-", std::nullopt});
        rows.push_back({"  of it libjack's process thread", value("idle_cpu_jack_thread"),
                        std::nullopt, "%core", "-", std::nullopt});
    }
    {
        const auto v = value("step_1ms_cpu");
        rows.push_back({"CPU at 1 ms steps", v, value("step_1ms_qt_floor_cpu"), "%core", "<= 3 %",
                        v ? std::optional<bool>(*v <= 3.0) : std::nullopt});
    }
    // The built-in synthesizer: key to sound on each path, with the buffering it was given.
    for (const auto& [path, label] : {std::pair<std::string, std::string>{"jack", "JACK"},
                                      {"alsa", "ALSA dmix (guest)"},
                                      {"pipewire", "PipeWire (guest)"}}) {
        const auto median = value("sound_key_to_" + path + "_median");
        if (!median && path != "jack")
            continue;
        rows.push_back(
            {"key to sound, " + label + " median", median, std::nullopt, "ms", "-", std::nullopt});
        rows.push_back({"key to sound, " + label + " p99", value("sound_key_to_" + path + "_p99"),
                        std::nullopt, "ms", "-", std::nullopt});
    }
    {
        const auto v = value("startup_builtin_warm_first_frame_median");
        const auto f = value("startup_minimal_median");
        rows.push_back({"start-up, built-in synth chosen", v, f, "ms", "<= 1.5x minimal",
                        v && f ? std::optional<bool>(*v <= 1.5 * *f) : std::nullopt});
    }
    for (const auto& [kind, limit] :
         {std::pair<std::string, double>{"warm", 300}, {"cold", 1000}}) {
        const auto v = value("sound_ready_" + kind + "_median");
        rows.push_back({"sound ready, " + kind + " median", v, std::nullopt, "ms",
                        "<= " + number(limit) + " ms",
                        v ? std::optional<bool>(*v <= limit) : std::nullopt});
    }

    std::printf("\n%-40s %12s %12s %8s  %-26s %s\n", "figure", "value", "floor", "ratio", "target",
                "met?");
    for (const Row& row : rows) {
        const std::string v = row.value ? number(*row.value) + " " + row.unit : "n/a";
        const std::string f = row.floor ? number(*row.floor) : "-";
        const std::string ratio =
            row.value && row.floor && *row.floor != 0 ? number(*row.value / *row.floor) : "-";
        const char* met = !row.met ? "-" : *row.met ? "yes" : "NO";
        std::printf("%-40s %12s %12s %8s  %-26s %s\n", row.figure.c_str(), v.c_str(), f.c_str(),
                    ratio.c_str(), row.target.c_str(), met);
    }
}

} // namespace velmor::bench
