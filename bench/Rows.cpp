// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Rows.h"

#include "bench/Figures.h"
#include "bench/Plan.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace velmor::bench {
namespace {

using F = Figure;

constexpr const char* kNotMeasured = "not measured";

// An unheard note's latency is infinite: said so, not as a number.
std::string withUnit(double v, const std::string& unit) {
    if (std::isinf(v))
        return "never (unheard)";
    return number(v) + (unit.empty() ? "" : " " + unit);
}

// A number of a target's as it is written: "0.5", "1000".
std::string written(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string ratioText(std::optional<double> v, std::optional<double> f) {
    return v && f && *f != 0 ? number(*v / *f) : "-";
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

// `words` with each {name} filled in: a figure's number or phrase, or one of `known`; a part in
// [...] is left out when one in it is missing, and nothing is said when another one is.
using Known = std::map<std::string, std::optional<std::string>>;
std::optional<std::string> fill(const std::string& words, const Known& known = {}) {
    std::string out;
    std::string part;
    bool inPart = false;
    bool partMissing = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        std::string piece(1, words[at]);
        if (words[at] == '[' || words[at] == ']') {
            inPart = words[at] == '[';
            if (!inPart && !partMissing)
                out += part;
            part.clear();
            partMissing = false;
            continue;
        }
        if (words[at] == '{') {
            const auto end = words.find('}', at);
            const std::string name = words.substr(at + 1, end - at - 1);
            at = end;
            std::optional<std::string> said;
            if (const auto k = known.find(name); k != known.end())
                said = k->second;
            else if (const auto [f, p] = named(name); kindOf(f) == Kind::text)
                said = textFigure(f);
            else if (const auto v = figure(f, p))
                said = number(*v);
            if (!said && !inPart)
                return std::nullopt;
            partMissing = partMissing || !said;
            piece = said.value_or("");
        }
        (inPart ? part : out) += piece;
    }
    return out;
}

// The number the verdict compares with: `limit`, or added to `times` the figure `per`.
std::optional<double> bound(const Line& line) {
    if (!line.per)
        return line.limit;
    const auto of = figure(*line.per);
    return of ? std::optional<double>(line.times * *of + line.limit) : std::nullopt;
}

// The verdict on what the target's words say it bounds, in the way they say.
std::string met(Figure f, const Line& line, const Spread& s, std::optional<double> v,
                std::optional<double> floor) {
    const auto b = bound(line);
    if (!b)
        return kNotMeasured;
    const std::string t = line.target;
    const auto holds = [&](double x) {
        return t.find("<=") != std::string::npos   ? x <= *b
               : t.find("< ") != std::string::npos ? x < *b
                                                   : x == *b;
    };
    // A note unheard is a miss, whatever the others did.
    const bool allHeard = s.unheard.value_or(0) == 0;
    const bool median = t.starts_with("median "), p90 = t.starts_with("p90 ");
    if (median || p90 || (kindOf(f) == Kind::value && !t.starts_with("{tail} "))) {
        const auto at = median ? s.median : p90 ? s.p90 : v;
        return !at ? kNotMeasured : holds(*at) && allHeard ? "yes" : "no";
    }
    if ((t.starts_with("max ") && s.tailName != "max") || (line.floorTimes != 0 && !floor) ||
        !s.tail)
        return kNotMeasured;
    const bool yes =
        holds(*s.tail) && allHeard && (line.floorTimes == 0 || *s.tail <= line.floorTimes * *floor);
    return std::string(yes ? "yes" : "no") + (s.tailName == "max" ? " (on the max)" : "");
}

// The figure by its kind or in words, its floor's tail or value with their ratio, its target.
Row plain(Figure f, const std::string& caption, const Line& line) {
    Row row{fill(caption, {{"idle", number(static_cast<double>(plan.idle.count()))}}).value()};
    const Spread s = spread(f);
    const auto v = figure(f);
    if (line.value)
        row.value = fill(line.value).value_or(kNotMeasured);
    else if (kindOf(f) != Kind::value)
        row.value = text(s, line.counted);
    else if (v)
        row.value = *line.unit ? withUnit(*v, line.unit) : number(*v);
    std::optional<double> floor;
    if (line.floor && kindOf(*line.floor) == Kind::value) {
        floor = figure(*line.floor);
        row.floor = floor ? number(*floor) : "-";
        row.ratio = ratioText(v, floor);
    } else if (line.floor) {
        const Spread of = spread(*line.floor);
        floor = of.tail;
        row.floor = of.tail ? of.tailName + " " + number(*of.tail) : "-";
        row.ratio = ratioText(s.tail, of.tail);
    }
    if (line.target) {
        const auto b = bound(line);
        const auto ms = [&](double v) {
            return b ? std::optional(withUnit(v, "ms")) : std::nullopt;
        };
        row.target = fill(line.target, {{"tail", s.tailName},
                                        {"bound", ms(b.value_or(0))},
                                        {"tenths", ms(std::round(b.value_or(0) * 10) / 10)}})
                         .value();
        row.met = met(f, line, s, v, floor);
    }
    return row;
}

// Exec to first frame, with both floors beside it and their ratios.
Row startup(Figure f, const Row& plainRow, const Line& line) {
    Row row = plainRow;
    const auto v = figure(f);
    std::string floors;
    for (const auto& [floor, label] : {std::pair{F::startup_minimal_median, "the empty window"},
                                       {F::startup_minimal_text_median, "with a line of text"}})
        if (const auto of = figure(floor); v && of)
            floors += std::string(floors.empty() ? "; " : ", ") + label + " " +
                      withUnit(*of, "ms") + " (" + number(*v / *of) + "x)";
    row.value += floors;
    if (const auto of = figure(*line.per); v && of)
        row.met += " (" + number(*v / *of) + "x)";
    return row;
}

// Where the start-up's time goes, medians over the start-up's runs of the benchmark's build.
Row parts(Row row) {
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
        return row;
    if (const auto total = figure(F::startup_bench_median))
        out += "; in all " + withUnit(*total, "ms");
    row.value = out;
    return row;
}

// Without the shared memory that libjack maps from the server, for comparison only.
Row lessShared(Row row) {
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

// The sound server gone and back: runs in which nothing sounded within `within` of the return
// count against it.
Row back(Figure f, Row row, const Line& line) {
    const auto silent = figure(*line.also);
    if (silent && *silent > 0) {
        row.value = (row.value == kNotMeasured ? std::string() : row.value + "; ") +
                    "no sound within " + number(static_cast<double>(line.within.count())) +
                    " s in " + number(*silent) + " runs";
        if (*silent >= figure(f, Part::n).value_or(0))
            row.met = "no";
    }
    return row;
}

// A flood's drop count against the range it must fall in: what the queue cannot hold, less at
// most what was due to leave it before the flood ended. The program's figures are its exit
// line and its exit status; either missing is not measured.
Row flood(Figure f, Row row, bool program) {
    const auto sent = figure(f, Part::sent);
    const auto dropped = figure(f, Part::dropped);
    const auto least = figure(f, Part::least);
    const auto most = figure(f, Part::most);
    const auto status = figure(f, Part::status);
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
Row scheduling(Figure f, Row row, const Line& line) {
    row.target = "real-time where allowed";
    const auto policy = textFigure(f);
    if (!policy) {
        row.met = kNotMeasured;
        return row;
    }
    row.value = *policy;
    if (const auto because = line.why ? textFigure(*line.why) : std::nullopt)
        row.value += "; real-time " + *because;
    const bool rt = policy->starts_with("SCHED_FIFO") || policy->starts_with("SCHED_RR");
    const auto may = figure(*line.also);
    row.met = rt ? "yes" : may && *may == 0 ? "- (not allowed here)" : "no";
    return row;
}

// A MIDI keyboard's note to sound: one unheard, or none heard at all, is a plain no.
Row keyboard(Figure f, Row row, const Line& line) {
    const Spread s = spread(f);
    if (!s.median && s.unheard && *s.unheard > 0)
        row.value = "none heard; " + number(*s.unheard) + " unheard";
    if (!s.n)
        row.met = kNotMeasured;
    else if (bound(line) && (s.unheard.value_or(0) > 0 || !s.tail))
        row.met = "no";
    return row;
}

// The left hand's chord: each at the first step at least 5 ms after its last key, none
// missing, all of the run's chords.
Row chord(Figure f, Row row) {
    const Spread s = spread(f);
    const Spread after = spread(F::keyboard_chord_to_accompaniment_after_due_step);
    const auto missing = figure(F::keyboard_chord_to_accompaniment_chords_missing);
    const auto late = figure(F::keyboard_chord_to_accompaniment_chords_late);
    const auto step = figure(F::keyboard_chord_step);
    if (!s.median && missing && *missing > 0)
        row.value = "none heard";
    if (after.tail)
        row.value += "; after the step due, at most " + withUnit(*after.tail, "ms");
    if (late && *late > 0)
        row.value += "; " + number(*late) + " late";
    if (missing && *missing > 0)
        row.value += "; " + number(*missing) + " missing";
    row.target = "the first step at least 5 ms after its last key" +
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
Row takesKept(Figure f, Row shown, const Line& line) {
    Row row = keyboard(f, shown, line);
    const Spread kept = spread(f);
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
Row journal(Figure f, Row row) {
    const Spread s = spread(f);
    const auto missing = figure(F::takes_journal_notes_missing);
    if (missing && *missing > 0)
        row.value += "; " + number(*missing) + " never in it";
    const auto most = figure(f, Part::max);
    row.target = "every note <= 1000 ms";
    if (!s.n || !missing || !most)
        row.met = kNotMeasured;
    else
        row.met = *missing == 0 && *most <= 1000 ? "yes" : "no";
    return row;
}

// A render's speed, in times real time, with what it took; at least .limit times real time
// where a limit is given, and beside the other renderer's speed (.also).
Row render(Figure f, Row row, const Line& line) {
    const bool ours = f == F::render_velmor_speed;
    const auto speed = figure(f);
    const auto seconds = figure(ours ? F::render_velmor_seconds : F::render_fluidsynth_seconds);
    const auto length =
        figure(ours ? F::render_velmor_audio_seconds : F::render_fluidsynth_audio_seconds);
    const auto runs = figure(F::render_runs);
    row.value = kNotMeasured;
    if (speed && seconds && length)
        row.value = number(std::round(*speed * 10) / 10) + "x real time (" +
                    withUnit(*seconds, "s") + " for " + withUnit(*length, "s") + " of audio" +
                    (runs ? ", median of " + number(*runs) + " runs" : "") + ")";
    if (const auto other = line.also ? figure(*line.also) : std::nullopt; speed && other) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", *speed / *other);
        row.value += "; " + std::string(ratio) + "x the speed of fluidsynth -F";
    }
    if (line.limit > 0) {
        row.target = ">= " + written(line.limit) + "x real time";
        row.met = !speed ? kNotMeasured : *speed >= line.limit ? "yes" : "no";
    }
    return row;
}

// A row of FigureList.def.
struct Entry {
    Figure figure;
    const char* table;
    const char* caption;
    Line line;
};

Row row(Figure f, const std::string& caption, const Line& line) {
    const Row shown = plain(f, caption, line);
    switch (line.show) {
    case Show::figure:
    case Show::words:
        return shown;
    case Show::startup:
        return startup(f, shown, line);
    case Show::parts:
        return parts(Row{shown.figure});
    case Show::lessShared:
        return lessShared(Row{shown.figure});
    case Show::back:
        return back(f, shown, line);
    case Show::flood:
        return flood(f, Row{shown.figure}, false);
    case Show::programFlood:
        return flood(f, Row{shown.figure}, true);
    case Show::scheduling:
        return scheduling(f, Row{shown.figure}, line);
    case Show::keyboard:
        return keyboard(f, shown, line);
    case Show::chord:
        return chord(f, shown);
    case Show::render:
        return render(f, Row{shown.figure}, line);
    case Show::takesKept:
        return takesKept(f, shown, line);
    case Show::journal:
        return journal(f, shown);
    }
    return shown;
}

} // namespace

std::vector<Row> rows(const std::string& table) {
    using enum Figure;
    using enum Show;
    static const Entry entries[] = {
#define FIGURE(name, kind, unit)
#define ROW(name, kind, unit, table, caption, ...) {name, #table, caption, Line{__VA_ARGS__}},
#include "bench/FigureList.def"
#undef ROW
#undef FIGURE
    };
    std::vector<Row> rows;
    for (const Entry& entry : entries)
        if (entry.table == table)
            rows.push_back(row(entry.figure, entry.caption, entry.line));
    return rows;
}

} // namespace velmor::bench
