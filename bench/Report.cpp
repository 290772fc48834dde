// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Report.h"

#include "tests/support/ProcStats.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace velmor::bench {
namespace {

struct Declared {
    const char* name;
    Kind kind;
    const char* unit;
};
constexpr Declared kDeclared[] = {
#define FIGURE(name, kind, unit) {#name, Kind::kind, unit},
#include "bench/FigureList.def"
#undef FIGURE
};

const Declared& declared(Figure figure) {
    return kDeclared[static_cast<int>(figure)];
}

// clang-format off
constexpr const char* kSuffixes[] = {"", "_n", "_notes_unheard", "_median", "_p90", "_p99", "_max",
                                     "_sent", "_dropped", "_least", "_most", "_took", "_status"};
// clang-format on
static_assert(std::size(kSuffixes) == static_cast<std::size_t>(Part::status) + 1);

bool hasPart(Figure figure, Part part) {
    const Kind kind = kindOf(figure);
    if (kind == Kind::value || kind == Kind::text)
        return part == Part::whole;
    if (kind == Kind::flood)
        return part >= Part::sent;
    return part >= Part::n && part <= Part::max && (kind == Kind::heard || part != Part::unheard);
}

std::string unitOf(Figure figure, Part part) {
    return part == Part::n         ? "samples"
           : part == Part::unheard ? "notes"
           : part == Part::took    ? "ms"
           : part == Part::status  ? ""
                                   : declared(figure).unit;
}

[[noreturn]] void stop(const std::string& why) {
    throw Undeclared("bench: " + why + " (bench/FigureList.def)");
}

void check(Figure figure, Part part, bool text) {
    if (!hasPart(figure, part))
        stop("no figure " + nameOf(figure, part) + " is declared");
    if ((kindOf(figure) == Kind::text) != text)
        stop(nameOf(figure) + " is declared as a " + (text ? "number" : "phrase"));
}

std::map<std::pair<Figure, Part>, double> values;
std::map<Figure, std::string> texts;

// The median, the p99 from 100 samples on, and the max (withMax, and always while there are too
// few samples for a p99) of `values`.
void reportQuantiles(Figure figure, const std::vector<double>& values, bool withMax) {
    if (values.empty()) {
        progress(nameOf(figure) + ": no samples, not measured");
        return;
    }
    report(figure, test::percentile(values, 50), Part::median);
    const bool p99 = values.size() >= test::samplesFor(99);
    if (p99)
        report(figure, test::percentile(values, 99), Part::p99);
    if (withMax || !p99)
        report(figure, test::percentile(values, 100), Part::max);
}

} // namespace

Kind kindOf(Figure figure) {
    return declared(figure).kind;
}

std::string nameOf(Figure figure, Part part) {
    return declared(figure).name + std::string(kSuffixes[static_cast<int>(part)]);
}

std::pair<Figure, Part> named(const std::string& name) {
    static const std::map<std::string, std::pair<Figure, Part>> names = [] {
        std::map<std::string, std::pair<Figure, Part>> all;
        for (int f = 0; f < static_cast<int>(std::size(kDeclared)); ++f)
            for (int p = 0; p < static_cast<int>(std::size(kSuffixes)); ++p) {
                const auto figure = static_cast<Figure>(f);
                const auto part = static_cast<Part>(p);
                if (hasPart(figure, part) &&
                    !all.emplace(nameOf(figure, part), std::pair(figure, part)).second)
                    stop(nameOf(figure, part) + " is declared twice");
            }
        return all;
    }();
    const auto at = names.find(name);
    if (at == names.end())
        stop("no figure " + name + " is declared");
    return at->second;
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

void report(Figure figure, double value, Part part) {
    check(figure, part, false);
    values[{figure, part}] = value;
    std::printf("%s %s %s\n", nameOf(figure, part).c_str(), number(value).c_str(),
                unitOf(figure, part).c_str());
    std::fflush(stdout);
}

std::optional<double> figure(Figure figure, Part part) {
    const auto at = values.find({figure, part});
    if (at == values.end())
        return std::nullopt;
    return at->second;
}

void report(Figure figure, std::optional<double> value, Part part) {
    if (value)
        report(figure, *value, part);
    else
        progress(nameOf(figure, part) + ": no samples, not measured");
}

void reportPercentile(Figure figure, const std::vector<double>& values, double p, Part part) {
    if (!values.empty() && values.size() < test::samplesFor(p)) {
        progress(nameOf(figure, part) + ": " + std::to_string(values.size()) +
                 " samples, too few for it");
        return;
    }
    report(figure, test::percentile(values, p), part);
}

void reportSpread(Figure figure, const std::vector<double>& values, bool withMax) {
    report(figure, static_cast<double>(values.size()), Part::n);
    reportQuantiles(figure, values, withMax);
}

void reportHeard(Figure figure, const std::vector<double>& heard, std::size_t unheard) {
    report(figure, static_cast<double>(heard.size()), Part::n);
    report(figure, static_cast<double>(unheard), Part::unheard);
    std::vector<double> all = heard;
    all.insert(all.end(), unheard, std::numeric_limits<double>::infinity());
    reportQuantiles(figure, all, true);
}

void reportText(Figure figure, const std::string& text) {
    check(figure, Part::whole, true);
    texts[figure] = text;
    std::printf("%s :%s\n", nameOf(figure).c_str(), text.c_str());
    std::fflush(stdout);
}

std::optional<std::string> textFigure(Figure figure) {
    const auto at = texts.find(figure);
    if (at == texts.end())
        return std::nullopt;
    return at->second;
}

bool reportLine(const std::string& line) {
    std::istringstream fields(line);
    std::string name;
    std::string value;
    if (!(fields >> name >> value))
        return false;
    const auto [figure, part] = named(name);
    // A phrase: "name :words".
    if (value.starts_with(":"))
        reportText(figure, line.substr(line.find(" :") + 2));
    else
        report(figure, std::atof(value.c_str()), part);
    return true;
}

} // namespace velmor::bench
