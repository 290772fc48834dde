// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/ProgramLog.h"

#include "tests/support/Process.h"

#include <sstream>

namespace velmor::test {

ProgramLog readLog(const std::string& path) {
    ProgramLog log;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "N") {
            Note note{};
            fields >> note.ns >> note.message >> note.period;
            log.notes.push_back(note);
        } else if (kind == "T") {
            std::int64_t ns = 0;
            fields >> ns;
            log.ticks.push_back(ns);
        } else if (kind == "I" || kind == "K") {
            Input input{};
            fields >> input.ns >> input.kind;
            (kind == "I" ? log.inputs : log.keyEvents).push_back(input);
        } else if (kind == "S") {
            std::string name;
            std::int64_t ns = 0;
            fields >> name >> ns;
            log.startup.emplace_back(name, ns);
        } else if (kind == "P" || kind == "E") {
            std::string name;
            std::int64_t ns = 0;
            fields >> name >> ns;
            auto& phase = log.phases[name];
            (kind == "P" ? phase.first : phase.second) = ns;
        }
    }
    return log;
}

std::pair<std::size_t, std::size_t> notesIn(const ProgramLog& log, const std::string& phase) {
    const auto [begin, end] = log.phases.at(phase);
    std::size_t first = 0;
    while (first < log.notes.size() && log.notes[first].ns < begin)
        ++first;
    std::size_t last = first;
    while (last < log.notes.size() && log.notes[last].ns <= end)
        ++last;
    return {first, last};
}

} // namespace velmor::test
