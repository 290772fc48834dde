// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::bench {

// A line of the harness's progress on stderr, "# text".
void progress(const std::string& text);

// A figure's value as the report prints it: whole numbers as they are, else 1 to 4 decimals.
std::string number(double value);

// Prints "name value unit" on stdout and keeps the figure for the table.
void report(const std::string& name, double value, const std::string& unit);
// The same for a value that may be missing: a figure without samples is not reported (the
// table says "not measured"), and a progress line says so.
void report(const std::string& name, std::optional<double> value, const std::string& unit);
// A figure reported so far, or nullopt.
std::optional<double> figure(const std::string& name);
// Percentile `p` of `values` as figure `name`, when there are enough samples for it to be
// that percentile (samplesFor); else not reported, and a progress line says so.
void reportPercentile(const std::string& name, const std::vector<double>& values, double p,
                      const std::string& unit);
// name_n, and of `values` name_median, name_p99 (from 100 samples on) and name_max (withMax,
// and always while there are too few samples for a p99).
void reportSpread(const std::string& name, const std::vector<double>& values,
                  const std::string& unit, bool withMax = true);

// A latency over notes of which `unheard` were never heard: each counts as infinitely late in
// the median and the tail; the count goes into NAME_notes_unheard, the heard into NAME_n.
void reportHeard(const std::string& name, const std::vector<double>& heard, std::size_t unheard,
                 const std::string& unit);

// A figure that is a phrase ("SCHED_FIFO 88"), printed "name :phrase"; and read back.
void reportText(const std::string& name, const std::string& text);
std::optional<std::string> textFigure(const std::string& name);

// A line as report() or reportText() printed it, reported again; false when it is not one.
bool reportLine(const std::string& line);

// A JACK server's own account of a run (`log`, its output), each kind of message counted
// ("JackEngine::XRun: client = ... was not finished"), as progress lines. Returns how many
// of them name an overrun (XRun).
int serverMessages(const std::string& log);

} // namespace velmor::bench
