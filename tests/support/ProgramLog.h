// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

// What the benchmark's build of the program recorded (velmor_bench.cpp writes it).
struct Note {
    std::int64_t ns;
    std::uint32_t message;
    int period;
};
struct Input {
    std::int64_t ns;
    char kind;
};
struct ProgramLog {
    std::vector<Note> notes;
    std::vector<std::int64_t> ticks;
    std::vector<Input> inputs;
    std::vector<Input> keyEvents; // 'R' a note key's mouse release, 'P' a paint of a note key
    std::vector<std::pair<std::string, std::int64_t>> startup;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> phases; // name: begin, end
};

ProgramLog readLog(const std::string& path);

// Indices of the notes handed over within a phase.
std::pair<std::size_t, std::size_t> notesIn(const ProgramLog& log, const std::string& phase);

} // namespace velmor::test
