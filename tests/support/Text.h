// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmor::test {

// The lines of a program's output or a file, without their newlines; a last line without one
// counts too.
std::vector<std::string> lines(const std::string& text);

// How many lines of `text` start with `start`.
std::size_t linesStartingWith(const std::string& text, const std::string& start);

// The first line of `text` that starts with `start`; empty if none.
std::string lineStartingWith(const std::string& text, const std::string& start);

// A line of a long run's progress on stderr, "# text", flushed at once.
void progress(const std::string& text);

} // namespace velmor::test
