// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {

// The program built with these tests run under strace, which records every socket it and its
// children open or connect (the X server, JACK, the ALSA sequencer's clients, a session bus)
// and every program started. Its standard output and error are kept.
class Traced {
public:
    Traced(const std::vector<std::string>& arguments,
           const std::map<std::string, std::string>& env);
    Process& process() { return *process_; }
    // The lines of the calls named `call`.
    std::vector<std::string> calls(const std::string& call) const;
    std::string standardOutput() const;
    std::string errorOutput() const;

private:
    TempDir dir_;
    std::string log_;
    std::unique_ptr<Process> process_;
};

// The lines, each ending in a newline.
std::string joined(const std::vector<std::string>& lines);

} // namespace velmor::test
