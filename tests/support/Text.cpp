// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Text.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace velmor::test {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::size_t linesStartingWith(const std::string& text, const std::string& start) {
    const std::vector<std::string> all = lines(text);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(start); }));
}

std::string lineStartingWith(const std::string& text, const std::string& start) {
    for (const std::string& line : lines(text))
        if (line.starts_with(start))
            return line;
    return {};
}

void progress(const std::string& text) {
    std::fprintf(stderr, "# %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace velmor::test
