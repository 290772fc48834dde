// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Rows.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velmor::bench {
namespace {

struct Table {
    const char* name; // its rows' (FigureList.def) and the doc's "<!-- bench: begin NAME -->"
    bool floors;      // with the floor and ratio columns
    // The parts of ./bench.sh its figures come from: a run of them all measures the whole table.
    std::vector<std::string> parts;
};

const Table kTables[] = {
    {"sound", false, {"sound", "startup", "pipewire-host", "guest"}},
    {"midi", true, {"floor", "startup", "program"}},
    {"keyboard", false, {"keyboard"}},
    {"takes", false, {"takes"}},
    {"render", false, {"render"}},
};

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

using Rendered = std::vector<std::pair<const Table*, std::vector<Row>>>;

// Puts each table between the lines "<!-- bench: begin NAME -->" and "<!-- bench: end NAME -->"
// of the file at `path`, or none when one has no such lines.
void writeDoc(const std::string& path, const Rendered& tables) {
    std::ifstream in(path);
    if (!in) {
        progress("cannot read " + path + ": the tables are not written");
        return;
    }
    std::string doc{std::istreambuf_iterator<char>(in), {}};
    for (const auto& [table, rows] : tables) {
        const std::string begin = "<!-- bench: begin " + std::string(table->name) + " -->\n";
        const auto from = doc.find(begin);
        const auto to = doc.find("<!-- bench: end " + std::string(table->name) + " -->",
                                 from == std::string::npos ? 0 : from);
        if (from == std::string::npos || to == std::string::npos) {
            progress(path + " has no markers for the table '" + table->name +
                     "': the tables are not written");
            return;
        }
        doc.replace(from + begin.size(), to - from - begin.size(),
                    "\n" + plan.runLine + "\n\n" + markdown(*table, rows) + "\n");
    }
    std::ofstream(path) << doc;
    progress("tables written into " + path);
}

} // namespace

void table() {
    Rendered tables;
    for (const Table& t : kTables) {
        tables.emplace_back(&t, rows(t.name));
        print(tables.back().second);
    }
    if (!plan.doc.empty())
        writeDoc(plan.doc, tables);
    if (plan.docMeasured.empty())
        return;
    // Only the tables this run measured whole: the others keep the figures of their own run.
    Rendered measured;
    for (const auto& rendered : tables)
        if (std::ranges::all_of(rendered.first->parts, [](const std::string& part) {
                return std::ranges::find(plan.parts, part) != plan.parts.end();
            }))
            measured.push_back(rendered);
    if (measured.empty())
        progress("no table is measured whole by these parts: " + plan.docMeasured +
                 " is left as it is");
    else
        writeDoc(plan.docMeasured, measured);
}

} // namespace velmor::bench
