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
#include <utility>
#include <vector>

namespace velmor::bench {
namespace {

using F = Figure;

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
    std::optional<double> p90;
};

Spread spread(Figure f) {
    Spread s{figure(f, Part::median), figure(f, Part::p99),     "p99",
             figure(f, Part::n),      figure(f, Part::unheard), figure(f, Part::p90)};
    if (!s.tail) {
        s.tail = figure(f, Part::max);
        s.tailName = "max";
    }
    return s;
}

// In milliseconds, every spread of the tables.
std::string text(const Spread& s, const std::string& samples) {
    if (!s.median)
        return kNotMeasured;
    std::string out = "median " + withUnit(*s.median, "ms");
    if (s.tail)
        out += ", " + s.tailName + " " + withUnit(*s.tail, "ms");
    if (s.n)
        out += " (" + number(*s.n) + " " +
               (*s.n == 1 ? samples.substr(0, samples.size() - 1) : samples) + ")";
    if (s.unheard && *s.unheard > 0)
        out += "; " + number(*s.unheard) + " unheard";
    if (s.p90)
        out += ", p90 " + withUnit(*s.p90, "ms");
    return out;
}

// A number of a target's as it is written: "0.5", "1000".
std::string written(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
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

// What a target bounds: a value; a spread's median or p90; its tail, said as p99 or max ("p99
// <= 1 ms"), or not said ("<= 1000 ms", over a few runs); its max, when the tail is the max.
enum class Of { none, value, median, p90, tail, every, max };
enum class Op { le, lt, eq };
enum class Shown { no, yes, tenths }; // a bound made of a figure, beside the target

// A bound that is `times` another figure: "3 dmix periods", "1.5x the window"; once is not
// said ("one period").
struct Per {
    Figure figure;
    double times;
    const char* words;
    Shown shown = Shown::yes;
};

// The number the verdict compares with is the one the target says: `limit` in `unit`, or
// added to `per`; with `floorTimes`, at most that many times the floor's tail as well. Only a
// target that holds no number is said in `words` of its own ("in none").
struct Target {
    Of of = Of::none;
    Op op = Op::le;
    double limit = 0;
    const char* unit = "ms";
    const Per* per = nullptr;
    double floorTimes = 0;
    const char* words = nullptr;
};

std::optional<double> bound(const Target& t) {
    if (!t.per)
        return t.limit;
    const auto of = figure(t.per->figure);
    return of ? std::optional<double>(t.per->times * *of + t.limit) : std::nullopt;
}

bool holds(const Target& t, double v, double b) {
    return t.op == Op::lt ? v < b : t.op == Op::eq ? v == b : v <= b;
}

std::string said(const Target& t, const Spread& s) {
    if (t.words)
        return t.words;
    std::string out = t.of == Of::median ? "median "
                      : t.of == Of::p90  ? "p90 "
                      : t.of == Of::tail ? s.tailName + " "
                      : t.of == Of::max  ? "max "
                                         : "";
    if (t.op == Op::eq)
        return out + written(t.limit);
    out += t.op == Op::lt ? "< " : "<= ";
    if (!t.per)
        return out + written(t.limit) + " " + t.unit +
               (t.floorTimes != 0 ? " and <= " + written(t.floorTimes) + "x floor" : "");
    out += (t.per->times == 1 ? "" : written(t.per->times)) + t.per->words;
    if (t.limit != 0)
        out += " + " + written(t.limit) + " " + t.unit;
    if (const auto b = bound(t); b && t.per->shown != Shown::no)
        out += " (" +
               withUnit(t.per->shown == Shown::tenths ? std::round(*b * 10) / 10 : *b, t.unit) +
               ")";
    return out;
}

std::string met(const Target& t, const Spread& s, std::optional<double> v,
                std::optional<double> floor) {
    const auto b = bound(t);
    if (!b)
        return kNotMeasured;
    // A note unheard is a miss, whatever the others did.
    if (t.of == Of::value || t.of == Of::median || t.of == Of::p90) {
        const auto at = t.of == Of::value ? v : t.of == Of::median ? s.median : s.p90;
        return verdict(at ? std::optional<bool>(holds(t, *at, *b) && s.unheard.value_or(0) == 0)
                          : std::nullopt);
    }
    if ((t.of == Of::max && s.tailName != "max") || (t.floorTimes != 0 && !floor))
        return kNotMeasured;
    return tailVerdict(s, [&](double tail) {
        return holds(t, tail, *b) && (t.floorTimes == 0 || tail <= t.floorTimes * *floor);
    });
}

// Words around a figure's number or phrase, as a row says it: "card period " 1024 " frames".
// A row says nothing (not measured) while a figure it needs is missing; one that may miss is
// left out.
struct Words {
    const char* before;
    Figure figure;
    const char* after = "";
    bool mayMiss = false;
};

std::string say(const std::vector<Words>& words) {
    std::string out;
    for (const Words& w : words) {
        const auto v = figure(w.figure);
        const auto text = kindOf(w.figure) == Kind::text ? textFigure(w.figure)
                          : v                            ? std::optional(number(*v))
                                                         : std::nullopt;
        if (!text && !w.mayMiss)
            return kNotMeasured;
        if (text)
            out += w.before + *text + w.after;
    }
    return out;
}

// A row of a table: its figure, a spread (what its count counts) or a value (in `unit`, as
// shown) or said in words; its floor's tail or value with their ratio; its target. Or one per
// tempo, the tempo's figure and floor; or a row of its own making.
struct Spec {
    std::string label;
    std::optional<Figure> figure = std::nullopt;
    const char* counted = "notes";
    const char* unit = "";
    std::vector<Words> says = {};
    Target target = {};
    std::optional<Figure> floor = std::nullopt;
    Figure Tempo::*tempo = nullptr;
    std::function<Row(const Spec&)> make = nullptr;
};

Row plain(const Spec& spec) {
    Row row{spec.label};
    const Spread s = spec.figure ? spread(*spec.figure) : Spread{};
    const auto v = spec.figure ? figure(*spec.figure) : std::nullopt;
    if (!spec.says.empty())
        row.value = say(spec.says);
    else if (spec.figure && kindOf(*spec.figure) != Kind::value)
        row.value = text(s, spec.counted);
    else if (v)
        row.value = *spec.unit ? withUnit(*v, spec.unit) : number(*v);
    std::optional<double> floor;
    if (spec.floor && kindOf(*spec.floor) == Kind::value) {
        floor = figure(*spec.floor);
        row.floor = floor ? number(*floor) : "-";
        row.ratio = ratioText(v, floor);
    } else if (spec.floor) {
        const Spread f = spread(*spec.floor);
        floor = f.tail;
        row.floor = f.tail ? f.tailName + " " + number(*f.tail) : "-";
        row.ratio = ratioText(s.tail, f.tail);
    }
    if (spec.target.of != Of::none) {
        row.target = said(spec.target, s);
        row.met = met(spec.target, s, v, floor);
    }
    return row;
}

// Exec to first frame, in both tables, with both floors beside it and their ratios.
Row startup(const Spec& spec) {
    Row row = plain(spec);
    const auto v = figure(*spec.figure);
    std::string floors;
    for (const auto& [floor, label] : {std::pair{F::startup_minimal_median, "the empty window"},
                                       {F::startup_minimal_text_median, "with a line of text"}})
        if (const auto of = figure(floor); v && of)
            floors += std::string(floors.empty() ? "; " : ", ") + label + " " +
                      withUnit(*of, "ms") + " (" + number(*v / *of) + "x)";
    row.value += floors;
    if (const auto of = figure(spec.target.per->figure); v && of)
        row.met += " (" + number(*v / *of) + "x)";
    return row;
}

// Where the start-up's time goes, medians over the start-up's runs of the benchmark's build.
Row startupParts(const Spec& spec) {
    const std::pair<Figure, const char*> parts[] = {
        {F::startup_part_to_main_median, "to main"},
        {F::startup_part_to_toolkit_median, "toolkit"},
        {F::startup_part_to_font_median, "serif font"},
        {F::startup_part_to_controls_median, "controls"},
        {F::startup_part_to_midi_list_median, "MIDI listed"},
        {F::startup_part_to_midi_open_median, "MIDI opened"},
        {F::startup_part_to_window_median, "shown"},
        {F::startup_part_to_first_frame_median, "to the first frame"}};
    std::string out;
    for (const auto& [part, label] : parts)
        if (const auto v = figure(part))
            out += std::string(out.empty() ? "" : ", ") + label + " " + withUnit(*v, "ms");
    if (out.empty())
        return {spec.label};
    if (const auto total = figure(F::startup_bench_median))
        out += "; in all " + withUnit(*total, "ms");
    return {spec.label, out};
}

// Without the shared memory that libjack maps from the server, for comparison only.
Row rssLessShared(const Spec& spec) {
    Row row{spec.label};
    const auto v = figure(F::rss_velmor_idle);
    const auto f = figure(F::rss_minimal_idle);
    const auto vs = figure(F::rss_velmor_idle_shared_memory);
    const auto fs = figure(F::rss_minimal_idle_shared_memory);
    if (v && f && vs && fs) {
        row.value = withUnit(*v - *vs, "MB");
        row.floor = number(*f - *fs);
        row.ratio = ratioText(*v - *vs, *f - *fs);
    }
    return row;
}

// A count over the idle run, whose length the label says.
Row overIdle(Spec spec) {
    spec.label += " (" + number(static_cast<double>(plan.idle.count())) + " s)";
    return plain(spec);
}

// The sound server gone and back: runs in which nothing sounded within `within` of the return
// count against it.
Row soundBack(const Spec& spec, Figure silentRuns, std::chrono::seconds within) {
    Row row = plain(spec);
    const auto silent = figure(silentRuns);
    if (silent && *silent > 0) {
        row.value = (row.value == kNotMeasured ? std::string() : row.value + "; ") +
                    "no sound within " + number(static_cast<double>(within.count())) + " s in " +
                    number(*silent) + " runs";
        if (*silent >= figure(*spec.figure, Part::n).value_or(0))
            row.met = "no";
    }
    return row;
}

// A flood's drop count against the range it must fall in: what the queue cannot hold, less at
// most what was due to leave it before the flood ended. The program's figures are its exit
// line and its exit status; either missing is not measured.
Row flood(const Spec& spec) {
    const Figure f = *spec.figure;
    const bool program = f != F::sound_flood_module_jack;
    const auto sent = figure(f, Part::sent);
    const auto dropped = figure(f, Part::dropped);
    const auto least = figure(f, Part::least);
    const auto most = figure(f, Part::most);
    const auto status = figure(f, Part::status);
    Row row{spec.label};
    if (sent && dropped)
        row.value = number(*dropped) + " of " + number(*sent);
    // A program that failed before it counted anything shows its status alone.
    if (program && status && *status != 0)
        row.value =
            (row.value == kNotMeasured ? "" : row.value + "; ") + "exit status " + number(*status);
    if (least && most)
        row.target = *least == *most ? "= " + number(*least)
                                     : "from " + number(*least) + " to " + number(*most);
    if (!sent || !dropped || !least || !most || (program && !status))
        row.met = kNotMeasured;
    else
        row.met =
            (!program || *status == 0) && *dropped >= *least && *dropped <= *most ? "yes" : "no";
    return row;
}

// Each audio thread's scheduling, as the program's threads (and the module's describe line)
// show it: real-time where the system allows it.
Row scheduling(const Spec& spec, Figure allowed, std::optional<Figure> why = std::nullopt) {
    Row row{spec.label};
    row.target = "real-time where allowed";
    const auto policy = textFigure(*spec.figure);
    if (!policy) {
        row.met = kNotMeasured;
        return row;
    }
    row.value = *policy;
    if (const auto because = why ? textFigure(*why) : std::nullopt)
        row.value += "; real-time " + *because;
    const bool rt = policy->starts_with("SCHED_FIFO") || policy->starts_with("SCHED_RR");
    const auto may = figure(allowed);
    row.met = rt ? "yes" : may && *may == 0 ? "- (not allowed here)" : "no";
    return row;
}

// A MIDI keyboard's note to sound: one unheard, or none heard at all, is a plain no.
Row keyboardSound(const Spec& spec) {
    Row row = plain(spec);
    const Spread s = spread(*spec.figure);
    if (!s.median && s.unheard && *s.unheard > 0)
        row.value = "none heard; " + number(*s.unheard) + " unheard";
    if (!s.n)
        row.met = kNotMeasured;
    else if (bound(spec.target) && (s.unheard.value_or(0) > 0 || !s.tail))
        row.met = "no";
    return row;
}

// The left hand's chord: each by the tick due after it, none missing.
Row chord(const Spec& spec) {
    const Spread s = spread(*spec.figure);
    const Spread after = spread(F::keyboard_chord_to_accompaniment_after_due_tick);
    const auto missing = figure(F::keyboard_chord_to_accompaniment_chords_missing);
    const auto late = figure(F::keyboard_chord_to_accompaniment_chords_late);
    const auto step = figure(F::keyboard_chord_step);
    Row row = plain(spec);
    if (!s.median && missing && *missing > 0)
        row.value = "none heard";
    if (after.tail)
        row.value += "; after the tick due, at most " + withUnit(*after.tail, "ms");
    if (late && *late > 0)
        row.value += "; " + number(*late) + " late";
    if (missing && *missing > 0)
        row.value += "; " + number(*missing) + " missing";
    row.target = "by the next tick + " + written(kKeyboardAllowanceMs) + " ms" +
                 (step ? " (steps of " + withUnit(std::round(*step), "ms") + ")" : "");
    if (!missing || !late)
        row.met = kNotMeasured;
    else
        row.met = *missing == 0 && *late == 0 && s.n && *s.n > 0 ? "yes" : "no";
    return row;
}

// Takes kept: key to sound against the same with --no-takes, measured in the same run; no
// difference beyond the --no-takes run's own spread (its median to its tail: the p99, or the
// max below 100 notes).
Row takesKept(const Spec& spec) {
    Row row = keyboardSound(spec);
    const Spread kept = spread(*spec.figure);
    const Spread none = spread(F::takes_key_to_sound_none);
    if (!kept.median || !none.median || !none.tail) {
        row.met = kNotMeasured;
        return row;
    }
    const double limit = *none.tail;
    row.target = "median <= the --no-takes spread, median to " + none.tailName + " (" +
                 withUnit(limit, "ms") + ")";
    row.met = kept.unheard.value_or(0) == 0 && *kept.median <= limit ? "yes" : "no";
    return row;
}

// The journal behind a note: every note's record on the disk within the second.
Row journalDelay(const Spec& spec) {
    Row row = plain(spec);
    const Spread s = spread(*spec.figure);
    const auto missing = figure(F::takes_journal_notes_missing);
    if (missing && *missing > 0)
        row.value += "; " + number(*missing) + " never in it";
    const auto most = figure(*spec.figure, Part::max);
    row.target = "every note <= 1000 ms";
    if (!s.n || !missing || !most)
        row.met = kNotMeasured;
    else
        row.met = *missing == 0 && *most <= 1000 ? "yes" : "no";
    return row;
}

struct Table {
    const char* marker; // the doc's "<!-- bench: begin MARKER -->"
    bool floors;        // with the floor and ratio columns
    // The parts of ./bench.sh its figures come from: a run of them all measures the whole table.
    std::vector<std::string> parts;
    std::vector<Spec> specs;
};

// clang-format off
constexpr Per kJackPeriod{F::sound_jack_period_ms, 1, "one period"};
constexpr Per kDmixPeriods{F::sound_alsa_card_period_ms, 3, " dmix periods", Shown::tenths};
constexpr Per kKeyboardPeriod{F::keyboard_jack_period_ms, 1, "one period"};
constexpr Per kQuanta{F::keyboard_pipewire_host_quantum_ms, 1.5, " quanta"};
// Against the minimal window drawing one line in the program's serif font, which pays what
// any window with text pays to fontconfig and FreeType.
constexpr Per kLineOfText{F::startup_minimal_text_median, 1.5, "x the window with a line of text",
                          Shown::no};
constexpr Per kMinimal{F::rss_minimal_idle, 1, "minimal", Shown::no};
constexpr Per kFluidSynth{F::sound_key_to_pipewire_host_fluidsynth_dropouts, 1, "", Shown::no};
constexpr Target kMedian10Ms{.of = Of::median, .limit = 10};

const Table kTables[] = {
// What the player hears: the built-in synthesizer, key to sound, and the start-up with it.
{"sound", false, {"sound", "startup", "pipewire-host", "guest"}, {
    {.label = "key to sound, JACK, from silence", .figure = F::sound_key_to_jack},
    // The module alone, on the same server: what the program adds after the X path and the
    // toolkit. One period is JACK's by design; the millisecond is the attack's.
    {.label = "send to sound, JACK, from silence (the module alone)",
     .figure = F::sound_send_to_jack, .target = {.of = Of::every, .limit = 1, .per = &kJackPeriod}},
    {.label = "key to sound, JACK, over the notes before", .figure = F::sound_key_to_jack_over_tail},
    {.label = "JACK buffering",
     .says = {{"", F::sound_jack_period, " frames at "}, {"", F::sound_jack_rate, " Hz"},
              {" (the module: ", F::sound_jack_describe, ")", true},
              {"; ", F::sound_jack_xruns_tap, " xruns at the capture while notes played", true}}},
    // The README's promise: at most three dmix periods, every note.
    {.label = "key to sound, ALSA dmix (guest), from silence", .figure = F::sound_key_to_alsa,
     .target = {.of = Of::max, .per = &kDmixPeriods}},
    {.label = "key to sound, ALSA dmix (guest), over the notes before",
     .figure = F::sound_key_to_alsa_over_tail},
    {.label = "ALSA buffering (guest)",
     .says = {{"card period ", kGuestAlsa.cardPeriod, " frames"},
              {" (", kGuestAlsa.cardPeriodMs, " ms)", true},
              {", buffer ", kGuestAlsa.cardBuffer, " frames"}}},
    {.label = "key to sound, PipeWire (guest), from silence", .figure = F::sound_key_to_pipewire,
     .target = kMedian10Ms},
    {.label = "key to sound, PipeWire (guest), over the notes before",
     .figure = F::sound_key_to_pipewire_over_tail, .target = kMedian10Ms},
    {.label = "PipeWire buffering (guest)",
     .says = {{"card period ", kGuestPipeWire.cardPeriod, " frames"},
              {" (", kGuestPipeWire.cardPeriodMs, " ms)", true},
              {", buffer ", kGuestPipeWire.cardBuffer, " frames"}}},
    // The program on a PipeWire session of this machine's own, beside a plain FluidSynth client.
    {.label = "key to sound, PipeWire (this machine), from silence",
     .figure = F::sound_key_to_pipewire_host, .target = kMedian10Ms},
    {.label = "key to sound, PipeWire (this machine), over the notes before",
     .figure = F::sound_key_to_pipewire_host_over_tail, .target = kMedian10Ms},
    {.label = "FluidSynth beside it (pw-jack), shell to sound, over the notes before",
     .figure = F::sound_key_to_pipewire_host_fluidsynth_over_tail},
    {.label = "dropouts in the second after each onset, PipeWire (this machine)",
     .figure = F::sound_key_to_pipewire_host_dropouts,
     .says = {{"VELMOR ", F::sound_key_to_pipewire_host_dropouts},
              {", FluidSynth ", F::sound_key_to_pipewire_host_fluidsynth_dropouts}},
     .target = {.of = Of::value, .per = &kFluidSynth, .words = "VELMOR <= FluidSynth"}},
    {.label = "new default sink to the stream linked to it, PipeWire (this machine)",
     .figure = F::sound_pipewire_host_move, .counted = "moves"},
    {.label = "PipeWire buffering (this machine)",
     .says = {{"quantum ", F::sound_pipewire_host_quantum, " frames at 48000 Hz, asked by both"}}},
    {.label = "exec to first frame, built-in synthesizer chosen",
     .figure = F::startup_builtin_warm_first_frame_median, .unit = "ms",
     .target = {.of = Of::value, .per = &kLineOfText}, .make = startup},
    {.label = "sound ready, warm (exec to the first sound of a key pressed at once)",
     .figure = F::sound_ready_warm, .counted = "starts", .target = {.of = Of::median, .limit = 300}},
    {.label = "sound ready, cold (page cache dropped)", .figure = F::sound_ready_cold,
     .counted = "starts", .target = {.of = Of::median, .limit = 1000}},
    {.label = "sound back after the JACK server returns", .figure = F::sound_back_jack,
     .counted = "returns", .target = {.of = Of::median, .limit = 1000},
     .make = [](const Spec& s) { return soundBack(s, F::sound_back_jack_runs_silent, kBackWithinJack); }},
    {.label = "sound back after PipeWire returns (guest)", .figure = F::sound_back_pipewire,
     .counted = "returns", .target = {.of = Of::median, .limit = 1000},
     .make = [](const Spec& s) {
         return soundBack(s, F::sound_back_pipewire_runs_silent, kBackWithinPipeWire); }},
    // Most of PipeWire's return is the session's own, finding the card again.
    {.label = "of it, from the session's sink running on the card to the sound",
     .figure = F::sound_back_pipewire_after_card, .counted = "returns"},
    {.label = "exit with the JACK server gone (E X I T to the end, less the box's wait)",
     .figure = F::sound_exit_server_gone_program_jack, .counted = "runs",
     .target = {.of = Of::every, .op = Op::lt, .limit = 1000}},
    {.label = "the module alone: reset, flush and close on a killed server",
     .figure = F::sound_exit_server_gone_jack, .counted = "runs"},
    // A JACK server that stops answering (SIGSTOP).
    {.label = "exec to first frame, started on a stopped JACK server",
     .figure = F::hung_startup_window, .counted = "runs", .target = {.of = Of::every, .limit = 2500}},
    {.label = "stall to its line (server stopped under a playing copy)",
     .figure = F::hung_stall_line, .counted = "runs", .target = {.of = Of::every, .limit = 1000}},
    {.label = "exit while the synthesizer waits for a stopped server (less the box's wait)",
     .figure = F::hung_exit_opening, .counted = "runs", .target = {.of = Of::every, .limit = 1000}},
    {.label = "exit with the JACK server stopped (less the box's wait)",
     .figure = F::hung_exit_stalled, .counted = "runs", .target = {.of = Of::every, .limit = 1000}},
    {.label = "sound in the 1.5 s after the stopped server goes on, keys typed in the stall",
     .figure = F::hung_late_runs_heard,
     .says = {{"in ", F::hung_late_runs_heard}, {" of ", F::hung_late_runs_watched, " runs"}},
     .target = {.of = Of::value, .op = Op::eq, .words = "in none"}},
    {.label = "of the keys typed in the stall, dropped as late and counted at the exit",
     .says = {{"", F::hung_dropped_late, " notes in "},
              {"", F::hung_late_runs_watched, " runs of 8 keys"}}},
    {.label = "messages dropped by the queue, the module on JACK, after the timed notes",
     .figure = F::sound_dropped_module_jack, .target = {.of = Of::value, .op = Op::eq}},
    {.label = "flood, the module on JACK: messages at once, dropped by its queue (4096)",
     .figure = F::sound_flood_module_jack, .make = flood},
    {.label = "flood, the program on JACK: keys at once, dropped by the queue (its exit line)",
     .figure = F::sound_flood_program_jack, .make = flood},
    {.label = "flood, the program on JACK: keys while its synthesizer loads, dropped (its exit "
              "line)",
     .figure = F::sound_flood_loading_jack, .make = flood},
    {.label = "audio thread's scheduling, JACK (module)", .figure = F::sched_jack_audio,
     .make = [](const Spec& s) {
         return scheduling(s, F::sched_jack_rt_allowed, F::sched_jack_rt_allowed_why); }},
    {.label = "audio thread's scheduling, ALSA (guest)", .figure = kGuestAlsa.audio,
     .make = [](const Spec& s) { return scheduling(s, kGuestAlsa.rtAllowed); }},
    {.label = "audio thread's scheduling, PipeWire (guest)", .figure = kGuestPipeWire.audio,
     .make = [](const Spec& s) { return scheduling(s, kGuestPipeWire.rtAllowed); }},
}},
// The MIDI output, start-up, memory and CPU: the program with jack_midi_dump as its peer.
{"midi", true, {"floor", "startup", "program"}, {
    {.label = "hand-over error", .counted = "steps",
     .target = {.of = Of::tail, .limit = 1, .floorTimes = 3}, .tempo = &Tempo::handover},
    {.label = "JACK peer error", .counted = "steps", .target = {.of = Of::tail, .limit = 0.5},
     .tempo = &Tempo::peer},
    // Sent 1.5 periods apart: an output that placed notes at period starts would be 2.7 ms off
    // each time.
    {.label = "JACK MIDI output, notes 1.5 periods apart: spacing error at the peer",
     .figure = F::midi_spacing_error, .counted = "gaps", .target = {.of = Of::p90, .limit = 2}},
    {.label = "key click to hand-over", .figure = F::key_click_handover, .counted = "keys",
     .target = {.of = Of::tail, .limit = 0.2}},
    {.label = "key typed to hand-over", .figure = F::key_typed_handover, .counted = "keys",
     .target = {.of = Of::tail, .limit = 0.2}},
    {.label = "key click to JACK peer", .figure = F::key_click_peer, .counted = "keys"},
    {.label = "key typed to JACK peer", .figure = F::key_typed_peer, .counted = "keys"},
    {.label = "start-up median (exec to first frame), JACK peer listed",
     .figure = F::startup_velmor_median, .unit = "ms", .target = {.of = Of::value, .per = &kLineOfText},
     .floor = F::startup_minimal_text_median, .make = startup},
    {.label = "of it, the parts (the benchmark's build, started the same way)",
     .make = startupParts},
    {.label = "RSS idle", .figure = F::rss_velmor_idle, .unit = "MB",
     .target = {.of = Of::value, .limit = 10, .unit = "MB", .per = &kMinimal},
     .floor = F::rss_minimal_idle},
    {.label = "RSS less shared memory (JACK's segment)", .make = rssLessShared},
    {.label = "idle timer ticks", .figure = F::idle_timer_ticks,
     .target = {.of = Of::value, .op = Op::eq}, .make = overIdle},
    {.label = "idle GUI thread wakes", .figure = F::idle_gui_thread_wakes, .make = overIdle},
    {.label = "idle CPU",
     .says = {{"", F::idle_cpu, " % of a core"},
              {", of it libjack's process thread ", F::idle_cpu_jack_thread, " %", true}}},
    {.label = "CPU at 1 ms steps", .figure = F::step_1ms_cpu, .unit = "% of a core",
     .target = {.of = Of::value, .limit = 3, .unit = "%"}, .floor = F::step_1ms_qt_floor_cpu},
}},
// A MIDI keyboard playing the program: its right hand to sound, its left hand's chord to the
// accompaniment.
{"keyboard", false, {"keyboard"}, {
    {.label = "MIDI keyboard to sound, JACK, built-in synthesizer",
     .figure = F::keyboard_to_sound_jack,
     .target = {.of = Of::every, .limit = kKeyboardAllowanceMs, .per = &kKeyboardPeriod},
     .make = keyboardSound},
    {.label = "MIDI keyboard to sound, PipeWire (this machine), built-in synthesizer",
     .figure = F::keyboard_to_sound_pipewire_host,
     .target = {.of = Of::every, .limit = kKeyboardAllowanceMs, .per = &kQuanta},
     .make = keyboardSound},
    {.label = "left-hand chord to its first accompaniment note at the peer",
     .figure = F::keyboard_chord_to_accompaniment, .counted = "chords", .make = chord},
}},
// Takes: what keeping them costs the key's way to sound, and the journal's delay.
{"takes", false, {"takes"}, {
    {.label = "MIDI keyboard to sound, JACK, built-in synthesizer, takes kept",
     .figure = F::takes_key_to_sound_kept, .make = takesKept},
    {.label = "the same, --no-takes (in the same run)", .figure = F::takes_key_to_sound_none,
     .make = keyboardSound},
    {.label = "the journal on the disk behind a note", .figure = F::takes_journal_delay,
     .make = journalDelay},
}},
};
// clang-format on

std::vector<Row> rows(const Table& table) {
    std::vector<Row> rows;
    for (const Spec& spec : table.specs) {
        if (!spec.tempo) {
            rows.push_back(spec.make ? spec.make(spec) : plain(spec));
            continue;
        }
        for (const Tempo& tempo : tempos) {
            Spec step = spec;
            step.label = "step " + std::to_string(tempo.periodMs) + " ms, " + spec.label;
            step.figure = tempo.*spec.tempo;
            step.floor = tempo.floor;
            rows.push_back(plain(step));
        }
    }
    return rows;
}

std::string cell(std::string text) {
    // A cell may not hold the column separator.
    for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
        text.replace(at, 1, "\\|");
    return text;
}

std::string markdown(const Table& table, const std::vector<Row>& rows) {
    std::ostringstream out;
    out << (table.floors ? "| figure | value | floor | ratio | target | met? |\n"
                           "|---|---|---|---|---|---|\n"
                         : "| figure | value | target | met? |\n|---|---|---|---|\n");
    for (const Row& row : rows) {
        out << "| " << cell(row.figure) << " | " << cell(row.value) << " | ";
        if (table.floors)
            out << cell(row.floor) << " | " << cell(row.ratio) << " | ";
        out << cell(row.target) << " | " << cell(row.met) << " |\n";
    }
    return out.str();
}

void print(const std::vector<Row>& rows) {
    std::printf("\n%-58s %-52s %-12s %6s  %-34s %s\n", "figure", "value", "floor", "ratio",
                "target", "met?");
    for (const Row& row : rows)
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

using Rendered = std::vector<std::pair<const Table*, std::vector<Row>>>;

void writeDoc(const std::string& path, const Rendered& tables) {
    std::ifstream in(path);
    if (!in) {
        progress("cannot read " + path + ": the tables are not written");
        return;
    }
    std::ostringstream read;
    read << in.rdbuf();
    std::string doc = read.str();
    for (const auto& [table, rows] : tables) {
        const std::string block = "\n" + plan.runLine + "\n\n" + markdown(*table, rows) + "\n";
        if (!replaceBlock(doc, table->marker, block)) {
            progress(path + " has no markers for the table '" + table->marker +
                     "': the tables are not written");
            return;
        }
    }
    std::ofstream(path) << doc;
    progress("tables written into " + path);
}

} // namespace

void table() {
    Rendered tables;
    for (const Table& t : kTables)
        tables.emplace_back(&t, rows(t));
    for (const auto& [t, rows] : tables)
        print(rows);
    if (!plan.doc.empty())
        writeDoc(plan.doc, tables);
    if (plan.docMeasured.empty())
        return;
    // Only the tables this run measured whole: the others keep the figures of their own run.
    Rendered measured;
    for (const auto& rendered : tables)
        if (std::all_of(rendered.first->parts.begin(), rendered.first->parts.end(),
                        [](const std::string& part) {
                            return std::find(plan.parts.begin(), plan.parts.end(), part) !=
                                   plan.parts.end();
                        }))
            measured.push_back(rendered);
    if (measured.empty())
        progress("no table is measured whole by these parts: " + plan.docMeasured +
                 " is left as it is");
    else
        writeDoc(plan.docMeasured, measured);
}

} // namespace velmor::bench
