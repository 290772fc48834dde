// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Report.h"

#include "bench/ProcStats.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace velmor::bench {
namespace {

struct Figure {
    std::string name;
    double value;
    std::string unit;
};
std::map<std::string, Figure> figures;
std::map<std::string, std::string> texts;

} // namespace

void progress(const std::string& text) {
    std::fprintf(stderr, "# %s\n", text.c_str());
    std::fflush(stderr);
}

std::string number(double value) {
    char text[64];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const double magnitude = std::fabs(value);
    std::snprintf(text, sizeof text,
                  magnitude >= 100 ? "%.1f"
                  : magnitude >= 1 ? "%.3f"
                                   : "%.4f",
                  value);
    return text;
}

void report(const std::string& name, double value, const std::string& unit) {
    figures[name] = {name, value, unit};
    std::printf("%s %s %s\n", name.c_str(), number(value).c_str(), unit.c_str());
    std::fflush(stdout);
}

std::optional<double> figure(const std::string& name) {
    const auto at = figures.find(name);
    if (at == figures.end())
        return std::nullopt;
    return at->second.value;
}

void report(const std::string& name, std::optional<double> value, const std::string& unit) {
    if (value)
        report(name, *value, unit);
    else
        progress(name + ": no samples, not measured");
}

void reportPercentile(const std::string& name, const std::vector<double>& values, double p,
                      const std::string& unit) {
    if (!values.empty() && values.size() < samplesFor(p)) {
        progress(name + ": " + std::to_string(values.size()) + " samples, too few for it");
        return;
    }
    report(name, percentile(values, p), unit);
}

void reportSpread(const std::string& name, const std::vector<double>& values,
                  const std::string& unit, bool withMax) {
    report(name + "_n", static_cast<double>(values.size()), "samples");
    if (values.empty()) {
        progress(name + ": no samples, not measured");
        return;
    }
    report(name + "_median", percentile(values, 50), unit);
    const bool p99 = values.size() >= samplesFor(99);
    if (p99)
        report(name + "_p99", percentile(values, 99), unit);
    if (withMax || !p99)
        report(name + "_max", percentile(values, 100), unit);
}

void reportHeard(const std::string& name, const std::vector<double>& heard, std::size_t unheard,
                 const std::string& unit) {
    report(name + "_n", static_cast<double>(heard.size()), "samples");
    report(name + "_notes_unheard", static_cast<double>(unheard), "notes");
    std::vector<double> all = heard;
    all.insert(all.end(), unheard, std::numeric_limits<double>::infinity());
    if (all.empty()) {
        progress(name + ": no samples, not measured");
        return;
    }
    report(name + "_median", percentile(all, 50), unit);
    if (all.size() >= samplesFor(99))
        report(name + "_p99", percentile(all, 99), unit);
    report(name + "_max", percentile(all, 100), unit);
}

void reportText(const std::string& name, const std::string& text) {
    texts[name] = text;
    std::printf("%s :%s\n", name.c_str(), text.c_str());
    std::fflush(stdout);
}

std::optional<std::string> textFigure(const std::string& name) {
    const auto at = texts.find(name);
    if (at == texts.end())
        return std::nullopt;
    return at->second;
}

bool reportLine(const std::string& line) {
    std::istringstream fields(line);
    std::string name;
    std::string value;
    std::string unit;
    if (!(fields >> name >> value))
        return false;
    // A phrase: "name :words".
    if (value.starts_with(":")) {
        reportText(name, line.substr(line.find(" :") + 2));
        return true;
    }
    fields >> unit; // none for a count or a yes (1) or no (0)
    report(name, std::atof(value.c_str()), unit);
    return true;
}

int serverMessages(const std::string& log) {
    std::map<std::string, int> messages;
    std::istringstream in(log);
    std::string line;
    int xruns = 0;
    while (std::getline(in, line)) {
        if (line.find("::") == std::string::npos)
            continue;
        xruns += line.find("XRun") != std::string::npos ? 1 : 0;
        // Numbers vary from message to message; the text says what happened.
        std::string text;
        for (const char c : line)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                text += c;
        ++messages[text];
    }
    for (const auto& [text, count] : messages)
        progress("jackd said " + std::to_string(count) + "x: " + text);
    return xruns;
}

} // namespace velmor::bench
