// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmor::bench {
namespace {

constexpr const char* kNotMeasured = "not measured";

// One line of a table, every cell a phrase: the target and the verdict are worked out here
// from the figures, never written by hand.
struct Row {
    std::string figure;
    std::string value = kNotMeasured;
    std::string floor = "-";
    std::string ratio = "-";
    std::string target = "-";
    std::string met = "-";
};

struct Table {
    std::string marker; // the doc's "<!-- bench: begin MARKER -->"
    bool floors;        // with the floor and ratio columns
    std::vector<Row> rows;
    // The parts of ./bench.sh its figures come from: a run of them all measures the whole table.
    std::vector<std::string> parts;
};

std::optional<double> value(const std::string& name) {
    return figure(name);
}

// An unheard note's latency is infinite: said so, not as a number.
std::string withUnit(double v, const std::string& unit) {
    if (std::isinf(v))
        return "never (unheard)";
    return number(v) + (unit.empty() ? "" : " " + unit);
}

// A figure's spread as it was measured: the median, the highest percentile there are samples
// for (p99 from 100 samples on, else the maximum, named so), and the count.
struct Spread {
    std::optional<double> median;
    std::optional<double> tail;
    std::string tailName; // "p99" or "max"
    std::optional<double> n;
    std::optional<double> unheard; // notes that were sent and never found in the recording
};

Spread spread(const std::string& name) {
    Spread s{value(name + "_median"), value(name + "_p99"), "p99", value(name + "_n"),
             value(name + "_notes_unheard")};
    if (!s.tail) {
        s.tail = value(name + "_max");
        s.tailName = "max";
    }
    return s;
}

std::string text(const Spread& s, const std::string& unit, const std::string& samples) {
    if (!s.median)
        return kNotMeasured;
    std::string out = "median " + withUnit(*s.median, unit);
    if (s.tail)
        out += ", " + s.tailName + " " + withUnit(*s.tail, unit);
    if (s.n)
        out += " (" + number(*s.n) + " " +
               (*s.n == 1 ? samples.substr(0, samples.size() - 1) : samples) + ")";
    if (s.unheard && *s.unheard > 0)
        out += "; " + number(*s.unheard) + " unheard";
    return out;
}

std::string verdict(std::optional<bool> met) {
    return !met ? kNotMeasured : *met ? "yes" : "no";
}

// A verdict on a spread's tail, saying when the tail is the maximum rather than the p99. A
// note unheard is a miss, whatever the others did.
std::string tailVerdict(const Spread& s, const std::function<bool(double)>& meets) {
    if (!s.tail)
        return kNotMeasured;
    const bool met = meets(*s.tail) && s.unheard.value_or(0) == 0;
    return std::string(met ? "yes" : "no") + (s.tailName == "max" ? " (on the max)" : "");
}

std::string ratioText(std::optional<double> v, std::optional<double> f) {
    return v && f && *f != 0 ? number(*v / *f) : "-";
}

// One tempo's step error `v` against the floor's `f`: its spread, the floor's tail and the
// ratio of the tails; the target and the verdict are the caller's.
Row stepRow(const Tempo& tempo, const std::string& error, const Spread& v, const Spread& f) {
    Row row{"step " + std::to_string(tempo.periodMs) + " ms, " + error, text(v, "ms", "steps")};
    row.floor = f.tail ? f.tailName + " " + number(*f.tail) : "-";
    row.ratio = ratioText(v.tail, f.tail);
    return row;
}

// A figure `v` in `unit` against its floor `f`: its value, the floor's and their ratio; the
// target and the verdict are the caller's.
Row floorRow(const std::string& label, std::optional<double> v, std::optional<double> f,
             const std::string& unit) {
    Row row{label, v ? withUnit(*v, unit) : kNotMeasured};
    row.floor = f ? number(*f) : "-";
    row.ratio = ratioText(v, f);
    return row;
}

// Exec to first frame, in both tables: against the minimal window drawing one line in the
// program's serif font, which pays what any window with text pays to fontconfig and FreeType.
constexpr const char* kStartupTarget = "<= 1.5x the window with a line of text";
constexpr double kStartupRatio = 1.5;

std::string startupVerdict(std::optional<double> v) {
    const auto f = value("startup_minimal_text_median");
    if (!v || !f)
        return kNotMeasured;
    return std::string(*v <= kStartupRatio * *f ? "yes" : "no") + " (" + number(*v / *f) + "x)";
}

// Both floors beside a start-up figure `v`, with their ratios.
std::string startupFloorsText(double v) {
    std::string out;
    for (const auto& [name, label] :
         {std::pair<const char*, const char*>{"startup_minimal_median", "the empty window"},
          {"startup_minimal_text_median", "with a line of text"}})
        if (const auto f = value(name))
            out += std::string(out.empty() ? "; " : ", ") + label + " " + withUnit(*f, "ms") +
                   " (" + number(v / *f) + "x)";
    return out;
}

// Where the start-up's time goes, medians over the start-up's runs of the benchmark's build.
std::string startupPartsText() {
    const std::pair<const char*, const char*> parts[] = {
        {"main", "to main"},          {"toolkit", "toolkit"},
        {"font", "serif font"},       {"controls", "controls"},
        {"midi_list", "MIDI listed"}, {"midi_open", "MIDI opened"},
        {"window", "shown"},          {"first_frame", "to the first frame"}};
    std::string out;
    for (const auto& [name, label] : parts)
        if (const auto v = value(std::string("startup_part_to_") + name + "_median"))
            out += std::string(out.empty() ? "" : ", ") + label + " " + withUnit(*v, "ms");
    if (out.empty())
        return kNotMeasured;
    if (const auto total = value("startup_bench_median"))
        out += "; in all " + withUnit(*total, "ms");
    return out;
}

// The MIDI output, start-up, memory and CPU: the program with jack_midi_dump as its peer.
Table midiTable() {
    Table table{"midi", true, {}, {"floor", "startup", "program"}};
    auto& rows = table.rows;
    for (const Tempo& tempo : tempos) {
        const std::string base = tempo.name;
        const Spread v = spread(base + "_handover");
        const Spread f = spread(base + "_floor");
        Row row = stepRow(tempo, "hand-over error", v, f);
        row.target = v.tailName + " <= 1 ms and <= 3x floor";
        row.met = v.tail && f.tail
                      ? tailVerdict(v, [&](double t) { return t <= 1.0 && t <= 3.0 * *f.tail; })
                      : kNotMeasured;
        rows.push_back(row);
    }
    for (const Tempo& tempo : tempos) {
        const std::string base = tempo.name;
        const Spread v = spread(base + "_peer");
        const Spread f = spread(base + "_floor");
        Row row = stepRow(tempo, "JACK peer error", v, f);
        row.target = v.tailName + " <= 0.5 ms";
        row.met = tailVerdict(v, [](double t) { return t <= 0.5; });
        rows.push_back(row);
    }
    {
        // Sent 1.5 periods apart: an output that placed notes at period starts would be 2.7 ms
        // off each time.
        const Spread v = spread("midi_spacing_error");
        const auto p90 = value("midi_spacing_error_p90");
        Row row{"JACK MIDI output, notes 1.5 periods apart: spacing error at the peer",
                text(v, "ms", "gaps")};
        if (p90)
            row.value += ", p90 " + withUnit(*p90, "ms");
        row.target = "p90 <= 2 ms";
        row.met = verdict(p90 ? std::optional<bool>(*p90 <= 2.0) : std::nullopt);
        rows.push_back(row);
    }
    for (const char* kind : {"click", "typed"}) {
        const Spread v = spread(std::string("key_") + kind + "_handover");
        Row row{std::string("key ") + kind + " to hand-over", text(v, "ms", "keys")};
        row.target = v.tailName + " <= 0.2 ms";
        row.met = tailVerdict(v, [](double t) { return t <= 0.2; });
        rows.push_back(row);
    }
    for (const char* kind : {"click", "typed"})
        rows.push_back({std::string("key ") + kind + " to JACK peer",
                        text(spread(std::string("key_") + kind + "_peer"), "ms", "keys")});
    {
        const auto v = value("startup_velmor_median");
        const auto f = value("startup_minimal_text_median");
        Row row = floorRow("start-up median (exec to first frame), JACK peer listed", v, f, "ms");
        if (v)
            row.value += startupFloorsText(*v);
        row.target = kStartupTarget;
        row.met = startupVerdict(v);
        rows.push_back(row);
        rows.push_back(
            {"of it, the parts (the benchmark's build, started the same way)", startupPartsText()});
    }
    {
        const auto v = value("rss_velmor_idle");
        const auto f = value("rss_minimal_idle");
        Row row = floorRow("RSS idle", v, f, "MB");
        row.target = "<= minimal + 10 MB";
        row.met = verdict(v && f ? std::optional<bool>(*v <= *f + 10.0) : std::nullopt);
        rows.push_back(row);
        // Without the shared memory that libjack maps from the server, for comparison only.
        const auto vs = value("rss_velmor_idle_shared_memory");
        const auto fs = value("rss_minimal_idle_shared_memory");
        Row less{"RSS less shared memory (JACK's segment)"};
        if (v && f && vs && fs) {
            less.value = withUnit(*v - *vs, "MB");
            less.floor = number(*f - *fs);
            less.ratio = ratioText(*v - *vs, *f - *fs);
        }
        rows.push_back(less);
    }
    {
        const auto v = value("idle_timer_ticks");
        Row ticks{"idle timer ticks (" + number(plan.idle.count()) + " s)",
                  v ? number(*v) : kNotMeasured};
        ticks.target = "0";
        ticks.met = verdict(v ? std::optional<bool>(*v == 0) : std::nullopt);
        rows.push_back(ticks);
        const auto wakes = value("idle_gui_thread_wakes");
        rows.push_back({"idle GUI thread wakes (" + number(plan.idle.count()) + " s)",
                        wakes ? number(*wakes) : kNotMeasured});
        const auto cpu = value("idle_cpu");
        const auto jack = value("idle_cpu_jack_thread");
        Row idle{"idle CPU", cpu ? withUnit(*cpu, "% of a core") : kNotMeasured};
        if (cpu && jack)
            idle.value += ", of it libjack's process thread " + withUnit(*jack, "%");
        rows.push_back(idle);
    }
    {
        const auto v = value("step_1ms_cpu");
        const auto f = value("step_1ms_qt_floor_cpu");
        Row row = floorRow("CPU at 1 ms steps", v, f, "% of a core");
        row.target = "<= 3 %";
        row.met = verdict(v ? std::optional<bool>(*v <= 3.0) : std::nullopt);
        rows.push_back(row);
    }
    return table;
}

// A key to sound row against a bound on the median.
Row medianRow(const std::string& label, const std::string& name, std::optional<double> bound,
              const std::string& boundText, const std::string& samples = "notes") {
    const Spread s = spread(name);
    Row row{label, text(s, "ms", samples)};
    row.target = boundText;
    row.met = verdict(s.median && bound
                          ? std::optional<bool>(*s.median <= *bound && s.unheard.value_or(0) == 0)
                          : std::nullopt);
    return row;
}

std::string buffering(const std::string& path) {
    const auto period = value("sound_" + path + "_card_period");
    const auto buffer = value("sound_" + path + "_card_buffer");
    const auto periodMs = value("sound_" + path + "_card_period_ms");
    if (!period || !buffer)
        return kNotMeasured;
    return "card period " + number(*period) + " frames" +
           (periodMs ? " (" + withUnit(*periodMs, "ms") + ")" : "") + ", buffer " +
           number(*buffer) + " frames";
}

// Each audio thread's scheduling, as the program's threads (and the module's describe line)
// show it: real-time where the system allows it.
Row schedulingRow(const std::string& label, const std::string& path) {
    Row row{label};
    row.target = "real-time where allowed";
    const auto policy = textFigure("sched_" + path + "_audio");
    const auto allowed = value("sched_" + path + "_rt_allowed");
    if (!policy) {
        row.met = kNotMeasured;
        return row;
    }
    row.value = *policy;
    const bool rt = policy->starts_with("SCHED_FIFO") || policy->starts_with("SCHED_RR");
    const auto why = textFigure("sched_" + path + "_rt_allowed_why");
    if (why)
        row.value += "; real-time " + *why;
    if (rt)
        row.met = "yes";
    else if (allowed && *allowed == 0)
        row.met = "- (not allowed here)";
    else
        row.met = "no";
    return row;
}

// The program on a PipeWire session of this machine's own, beside a plain FluidSynth client.
void pipewireHostRows(std::vector<Row>& rows) {
    const std::string name = "sound_key_to_pipewire_host";
    rows.push_back(medianRow("key to sound, PipeWire (this machine), from silence", name, 10.0,
                             "median <= 10 ms"));
    rows.push_back(medianRow("key to sound, PipeWire (this machine), over the notes before",
                             name + "_over_tail", 10.0, "median <= 10 ms"));
    rows.push_back({"FluidSynth beside it (pw-jack), shell to sound, over the notes before",
                    text(spread(name + "_fluidsynth_over_tail"), "ms", "notes")});
    {
        const auto velmor = value(name + "_dropouts");
        const auto fluidsynth = value(name + "_fluidsynth_dropouts");
        Row row{"dropouts in the second after each onset, PipeWire (this machine)"};
        if (velmor && fluidsynth)
            row.value = "VELMOR " + number(*velmor) + ", FluidSynth " + number(*fluidsynth);
        row.target = "VELMOR <= FluidSynth";
        row.met = verdict(velmor && fluidsynth ? std::optional<bool>(*velmor <= *fluidsynth)
                                               : std::nullopt);
        rows.push_back(row);
    }
    rows.push_back({"new default sink to the stream linked to it, PipeWire (this machine)",
                    text(spread("sound_pipewire_host_move"), "ms", "moves")});
    const auto quantum = value("sound_pipewire_host_quantum");
    rows.push_back({"PipeWire buffering (this machine)",
                    quantum ? "quantum " + number(*quantum) + " frames at 48000 Hz, asked by both"
                            : kNotMeasured});
}

// A flood's drop count against the range it must fall in: what the queue cannot hold, less at
// most what was due to leave it before the flood ended. The program's figures are its exit
// line and its exit status; either missing is not measured.
Row floodRow(const std::string& label, const std::string& name, bool program) {
    const auto sent = value(name + "_sent");
    const auto dropped = value(name + "_dropped");
    const auto least = value(name + "_least");
    const auto most = value(name + "_most");
    const auto status = value(name + "_status");
    Row row{label};
    if (sent && dropped)
        row.value = number(*dropped) + " of " + number(*sent);
    if (program && status && *status != 0)
        row.value +=
            (row.value == kNotMeasured ? "" : "; ") + std::string("exit status ") + number(*status);
    if (least && most)
        row.target = *least == *most ? "= " + number(*least)
                                     : "from " + number(*least) + " to " + number(*most);
    const bool measured = sent && dropped && least && most && (!program || status);
    if (!measured)
        row.met = kNotMeasured;
    else if (program && *status != 0)
        row.met = "no";
    else
        row.met = *dropped >= *least && *dropped <= *most ? "yes" : "no";
    return row;
}

void floodRows(std::vector<Row>& rows) {
    rows.push_back(floodRow("flood, the module on JACK: messages at once, dropped by its queue "
                            "(4096)",
                            "sound_flood_module_jack", false));
    rows.push_back(floodRow("flood, the program on JACK: keys at once, dropped by the queue "
                            "(its exit line)",
                            "sound_flood_program_jack", true));
    rows.push_back(floodRow("flood, the program on JACK: keys while its synthesizer loads, "
                            "dropped (its exit line)",
                            "sound_flood_loading_jack", true));
}

// What the player hears: the built-in synthesizer, key to sound, and the start-up with it.
Table soundTable() {
    Table table{"sound", false, {}, {"sound", "startup", "pipewire-host", "guest"}};
    auto& rows = table.rows;
    rows.push_back(
        {"key to sound, JACK, from silence", text(spread("sound_key_to_jack"), "ms", "notes")});
    {
        // The module alone, on the same server: what the program adds after the X path and
        // the toolkit. One period is JACK's by design; the millisecond is the attack's.
        const Spread s = spread("sound_send_to_jack");
        const auto period = value("sound_jack_period_ms");
        Row row{"send to sound, JACK, from silence (the module alone)", text(s, "ms", "notes")};
        if (period) {
            const double bound = *period + 1.0;
            row.target = "<= one period + 1 ms (" + withUnit(bound, "ms") + ")";
            row.met = tailVerdict(s, [&](double t) { return t <= bound; });
        } else {
            row.target = "<= one period + 1 ms";
            row.met = kNotMeasured;
        }
        rows.push_back(row);
    }
    rows.push_back({"key to sound, JACK, over the notes before",
                    text(spread("sound_key_to_jack_over_tail"), "ms", "notes")});
    {
        const auto period = value("sound_jack_period");
        const auto rate = value("sound_jack_rate");
        const auto xruns = value("sound_jack_xruns_tap");
        Row row{"JACK buffering"};
        if (period && rate) {
            row.value = number(*period) + " frames at " + number(*rate) + " Hz";
            if (const auto described = textFigure("sound_jack_describe"))
                row.value += " (the module: " + *described + ")";
            if (xruns)
                row.value += "; " + number(*xruns) + " xruns at the capture while notes played";
        }
        rows.push_back(row);
    }
    {
        // The README's promise: at most three dmix periods, every note.
        const auto period = value("sound_alsa_card_period_ms");
        const Spread s = spread("sound_key_to_alsa");
        Row row{"key to sound, ALSA dmix (guest), from silence", text(s, "ms", "notes")};
        row.target = "max <= 3 dmix periods";
        if (period) {
            const double bound = 3.0 * *period;
            row.target += " (" + withUnit(std::round(bound * 10) / 10, "ms") + ")";
            row.met = s.tailName == "max" ? tailVerdict(s, [&](double t) { return t <= bound; })
                                          : kNotMeasured;
        } else {
            row.met = kNotMeasured;
        }
        rows.push_back(row);
    }
    rows.push_back({"key to sound, ALSA dmix (guest), over the notes before",
                    text(spread("sound_key_to_alsa_over_tail"), "ms", "notes")});
    rows.push_back({"ALSA buffering (guest)", buffering("alsa")});
    rows.push_back(medianRow("key to sound, PipeWire (guest), from silence",
                             "sound_key_to_pipewire", 10.0, "median <= 10 ms"));
    rows.push_back(medianRow("key to sound, PipeWire (guest), over the notes before",
                             "sound_key_to_pipewire_over_tail", 10.0, "median <= 10 ms"));
    rows.push_back({"PipeWire buffering (guest)", buffering("pipewire")});
    pipewireHostRows(rows);
    {
        const auto v = value("startup_builtin_warm_first_frame_median");
        Row row{"exec to first frame, built-in synthesizer chosen"};
        if (v)
            row.value = withUnit(*v, "ms") + startupFloorsText(*v);
        row.target = kStartupTarget;
        row.met = startupVerdict(v);
        rows.push_back(row);
    }
    for (const auto& [kind, limit, label] :
         {std::tuple<std::string, double, std::string>{
              "warm", 300, "sound ready, warm (exec to the first sound of a key pressed at once)"},
          {"cold", 1000, "sound ready, cold (page cache dropped)"}})
        rows.push_back(medianRow(label, "sound_ready_" + kind, limit,
                                 "median <= " + number(limit) + " ms", "starts"));
    // The sound server gone and back, and what the queue to the audio thread lost.
    // Runs in which nothing sounded within `within` of the return count against it.
    for (const auto& [path, label, within] :
         {std::tuple<std::string, std::string, std::chrono::seconds>{
              "jack", "sound back after the JACK server returns", kBackWithinJack},
          {"pipewire", "sound back after PipeWire returns (guest)", kBackWithinPipeWire}}) {
        Row row = medianRow(label, "sound_back_" + path, 1000, "median <= 1000 ms", "returns");
        const auto silent = value("sound_back_" + path + "_runs_silent");
        if (silent && *silent > 0) {
            row.value = (row.value == kNotMeasured ? std::string() : row.value + "; ") +
                        "no sound within " + number(static_cast<double>(within.count())) +
                        " s in " + number(*silent) + " runs";
            const auto heard = value("sound_back_" + path + "_n").value_or(0);
            if (*silent >= heard)
                row.met = "no";
        }
        rows.push_back(row);
        // Most of PipeWire's return is the session's own, finding the card again.
        if (path == "pipewire")
            rows.push_back({"of it, from the session's sink running on the card to the sound",
                            text(spread("sound_back_pipewire_after_card"), "ms", "returns")});
    }
    {
        const Spread s = spread("sound_exit_server_gone_program_jack");
        Row row{"exit with the JACK server gone (E X I T to the end, less the box's wait)",
                text(s, "ms", "runs")};
        row.target = "< 1000 ms";
        row.met = tailVerdict(s, [](double t) { return t < 1000.0; });
        rows.push_back(row);
        rows.push_back({"the module alone: reset, flush and close on a killed server",
                        text(spread("sound_exit_server_gone_jack"), "ms", "runs")});
    }
    // A JACK server that stops answering (SIGSTOP).
    for (const auto& [name, label, limit] :
         {std::tuple<std::string, std::string, double>{
              "hung_startup_window", "exec to first frame, started on a stopped JACK server", 2500},
          {"hung_stall_line", "stall to its line (server stopped under a playing copy)", 1000},
          {"hung_exit_opening",
           "exit while the synthesizer waits for a stopped server (less the box's wait)", 1000},
          {"hung_exit_stalled", "exit with the JACK server stopped (less the box's wait)", 1000}}) {
        const Spread s = spread(name);
        Row row{label, text(s, "ms", "runs")};
        row.target = "<= " + number(limit) + " ms";
        row.met = tailVerdict(s, [limit = limit](double t) { return t <= limit; });
        rows.push_back(row);
    }
    {
        const auto heard = value("hung_late_runs_heard");
        const auto watched = value("hung_late_runs_watched");
        Row row{"sound in the 1.5 s after the stopped server goes on, keys typed in the stall",
                heard && watched ? "in " + number(*heard) + " of " + number(*watched) + " runs"
                                 : kNotMeasured};
        row.target = "in none";
        row.met = verdict(heard ? std::optional<bool>(*heard == 0) : std::nullopt);
        rows.push_back(row);
        const auto dropped = value("hung_dropped_late");
        rows.push_back({"of the keys typed in the stall, dropped as late and counted at the exit",
                        dropped && watched
                            ? number(*dropped) + " notes in " + number(*watched) + " runs of 8 keys"
                            : kNotMeasured});
    }
    {
        const auto v = value("sound_dropped_module_jack");
        Row row{"messages dropped by the queue, the module on JACK, after the timed notes",
                v ? number(*v) : kNotMeasured};
        row.target = "0";
        row.met = verdict(v ? std::optional<bool>(*v == 0) : std::nullopt);
        rows.push_back(row);
    }
    floodRows(rows);
    rows.push_back(schedulingRow("audio thread's scheduling, JACK (module)", "jack"));
    rows.push_back(schedulingRow("audio thread's scheduling, ALSA (guest)", "alsa"));
    rows.push_back(schedulingRow("audio thread's scheduling, PipeWire (guest)", "pipewire"));
    return table;
}

// A MIDI keyboard's note to sound, against a bound on the tail; a note unheard is a miss.
Row keyboardSoundRow(const std::string& label, const std::string& name, std::optional<double> bound,
                     const std::string& boundText) {
    const Spread s = spread(name);
    Row row{label, text(s, "ms", "notes")};
    if (!s.median && s.unheard && *s.unheard > 0)
        row.value = "none heard; " + number(*s.unheard) + " unheard";
    row.target = boundText + (bound ? " (" + withUnit(*bound, "ms") + ")" : "");
    if (!bound || !s.n)
        row.met = kNotMeasured;
    else if (s.unheard.value_or(0) > 0 || !s.tail)
        row.met = "no";
    else
        row.met = tailVerdict(s, [&](double t) { return t <= *bound; });
    return row;
}

// A MIDI keyboard playing the program: its right hand to sound, its left hand's chord to the
// accompaniment.
Table keyboardTable() {
    Table table{"keyboard", false, {}, {"keyboard"}};
    auto& rows = table.rows;
    {
        const auto period = value("keyboard_jack_period_ms");
        rows.push_back(keyboardSoundRow(
            "MIDI keyboard to sound, JACK, built-in synthesizer", "keyboard_to_sound_jack",
            period ? std::optional<double>(*period + 2.0) : std::nullopt, "<= one period + 2 ms"));
    }
    {
        const auto quantum = value("keyboard_pipewire_host_quantum_ms");
        const std::optional<double> bound =
            quantum ? std::optional<double>(1.5 * *quantum + 2.0) : std::nullopt;
        rows.push_back(keyboardSoundRow(
            "MIDI keyboard to sound, PipeWire (this machine), built-in synthesizer",
            "keyboard_to_sound_pipewire_host", bound, "<= 1.5 quanta + 2 ms"));
    }
    {
        const std::string name = "keyboard_chord_to_accompaniment";
        const Spread s = spread(name);
        const Spread after = spread(name + "_after_due_tick");
        const auto missing = value(name + "_chords_missing");
        const auto late = value(name + "_chords_late");
        const auto step = value("keyboard_chord_step");
        Row row{"left-hand chord to its first accompaniment note at the peer",
                text(s, "ms", "chords")};
        if (!s.median && missing && *missing > 0)
            row.value = "none heard";
        if (after.tail)
            row.value += "; after the tick due, at most " + withUnit(*after.tail, "ms");
        if (late && *late > 0)
            row.value += "; " + number(*late) + " late";
        if (missing && *missing > 0)
            row.value += "; " + number(*missing) + " missing";
        row.target = "by the next tick + 2 ms" +
                     (step ? " (steps of " + withUnit(std::round(*step), "ms") + ")" : "");
        if (!missing || !late)
            row.met = kNotMeasured;
        else
            row.met = *missing == 0 && *late == 0 && s.n && *s.n > 0 ? "yes" : "no";
        rows.push_back(row);
    }
    return table;
}

std::string cell(std::string text) {
    // A cell may not hold the column separator.
    for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
        text.replace(at, 1, "\\|");
    return text;
}

std::string markdown(const Table& table) {
    std::ostringstream out;
    out << (table.floors ? "| figure | value | floor | ratio | target | met? |\n"
                           "|---|---|---|---|---|---|\n"
                         : "| figure | value | target | met? |\n|---|---|---|---|\n");
    for (const Row& row : table.rows) {
        out << "| " << cell(row.figure) << " | " << cell(row.value) << " | ";
        if (table.floors)
            out << cell(row.floor) << " | " << cell(row.ratio) << " | ";
        out << cell(row.target) << " | " << cell(row.met) << " |\n";
    }
    return out.str();
}

void print(const Table& table) {
    std::printf("\n%-58s %-52s %-12s %6s  %-34s %s\n", "figure", "value", "floor", "ratio",
                "target", "met?");
    for (const Row& row : table.rows)
        std::printf("%-58s %-52s %-12s %6s  %-34s %s\n", row.figure.c_str(), row.value.c_str(),
                    row.floor.c_str(), row.ratio.c_str(), row.target.c_str(), row.met.c_str());
}

// Puts `block` between the lines "<!-- bench: begin NAME -->" and "<!-- bench: end NAME -->"
// of `doc`; false when they are not there.
bool replaceBlock(std::string& doc, const std::string& name, const std::string& block) {
    const std::string begin = "<!-- bench: begin " + name + " -->\n";
    const std::string end = "<!-- bench: end " + name + " -->";
    const auto from = doc.find(begin);
    const auto to = doc.find(end, from == std::string::npos ? 0 : from);
    if (from == std::string::npos || to == std::string::npos)
        return false;
    doc.replace(from + begin.size(), to - from - begin.size(), block);
    return true;
}

void writeDoc(const std::string& path, const std::vector<Table>& tables) {
    std::ifstream in(path);
    if (!in) {
        progress("cannot read " + path + ": the tables are not written");
        return;
    }
    std::ostringstream read;
    read << in.rdbuf();
    std::string doc = read.str();
    for (const Table& table : tables) {
        const std::string block = "\n" + plan.runLine + "\n\n" + markdown(table) + "\n";
        if (!replaceBlock(doc, table.marker, block)) {
            progress(path + " has no markers for the table '" + table.marker +
                     "': the tables are not written");
            return;
        }
    }
    std::ofstream(path) << doc;
    progress("tables written into " + path);
}

} // namespace

void table() {
    const std::vector<Table> tables = {soundTable(), midiTable(), keyboardTable()};
    for (const Table& t : tables)
        print(t);
    if (!plan.doc.empty())
        writeDoc(plan.doc, tables);
    if (plan.docMeasured.empty())
        return;
    // Only the tables this run measured whole: the others keep the figures of their own run.
    std::vector<Table> measured;
    for (const Table& t : tables)
        if (std::all_of(t.parts.begin(), t.parts.end(), [](const std::string& part) {
                return std::find(plan.parts.begin(), plan.parts.end(), part) != plan.parts.end();
            }))
            measured.push_back(t);
    if (measured.empty())
        progress("no table is measured whole by these parts: " + plan.docMeasured +
                 " is left as it is");
    else
        writeDoc(plan.docMeasured, measured);
}

} // namespace velmor::bench
