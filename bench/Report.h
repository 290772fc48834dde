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

} // namespace velmor::bench
