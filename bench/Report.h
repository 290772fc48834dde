// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Text.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmor::bench {

// Every figure of the benchmark, as bench/FigureList.def declares it: its name, the lines it
// makes, its unit.
enum class Figure {
#define FIGURE(name, kind, unit) name,
#include "bench/FigureList.def"
#undef FIGURE
};
enum class Kind { value, text, spread, heard, flood };
// The lines of a figure: a value's or a text's one, the others' NAME_part lines.
// clang-format off
enum class Part { whole,
                  n, unheard, median, p90, p99, max,        // a spread's, a heard's
                  sent, dropped, least, most, took, status  // a flood's
};
// clang-format on

Kind kindOf(Figure figure);
// "name_part", as stdout says it.
std::string nameOf(Figure figure, Part part = Part::whole);
// The figure whose line starts with `name`.
std::pair<Figure, Part> named(const std::string& name);
// What a figure that is not declared, or reported as a kind it is not, throws: a mistake of the
// harness's, which ends it (bench_run.cpp) once what it started is stopped.
struct Undeclared : std::logic_error {
    using std::logic_error::logic_error;
};

// A line of the harness's progress on stderr, "# text".
using test::progress;

// A figure's value as the report prints it: whole numbers as they are, else 1 to 4 decimals.
std::string number(double value);

// Prints "name value unit" on stdout and keeps the figure for the table; a part of a spread or
// a flood as "name_part value unit".
void report(Figure figure, double value, Part part = Part::whole);
// The same for a value that may be missing: a figure without samples is not reported (the
// table says "not measured"), and a progress line says so.
void report(Figure figure, std::optional<double> value, Part part = Part::whole);
// A figure reported so far, or nullopt.
std::optional<double> figure(Figure figure, Part part = Part::whole);
// Percentile `p` of `values` as the figure, when there are enough samples for it to be that
// percentile (samplesFor); else not reported, and a progress line says so.
void reportPercentile(Figure figure, const std::vector<double>& values, double p,
                      Part part = Part::whole);
// A spread's count, and of `values` its median, p99 (from 100 samples on) and max (withMax,
// and always while there are too few samples for a p99).
void reportSpread(Figure figure, const std::vector<double>& values, bool withMax = true);

// A latency over notes of which `unheard` were never heard: each counts as infinitely late in
// the median and the tail; the count goes into NAME_notes_unheard, the heard into NAME_n.
void reportHeard(Figure figure, const std::vector<double>& heard, std::size_t unheard);

// A figure that is a phrase ("SCHED_FIFO 88"), printed "name :phrase"; and read back.
void reportText(Figure figure, const std::string& text);
std::optional<std::string> textFigure(Figure figure);

// A line as report() or reportText() printed it, reported again; false when it is not one.
bool reportLine(const std::string& line);

} // namespace velmor::bench
