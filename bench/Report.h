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
// A figure reported so far, or nullopt.
std::optional<double> figure(const std::string& name);
// name_median, name_p99, name_max (withMax) and name_n of `values`.
void reportSpread(const std::string& name, const std::vector<double>& values,
                  const std::string& unit, bool withMax = true);

// A JACK server's own account of a run (`log`, its output), each kind of message counted
// ("JackEngine::XRun: client = ... was not finished"), as progress lines. Returns how many
// of them name an overrun (XRun).
int serverMessages(const std::string& log);

} // namespace velmor::bench
