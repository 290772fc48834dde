// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/cli/Traced.h"

#include "tests/support/ProgramPaths.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace velmor::test {

Traced::Traced(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& env)
    : log_(dir_.path() + "/trace") {
    std::vector<std::string> command = {
        "strace", "-f", "-qq", "-e", "trace=socket,connect,execve", "-o", log_, VELMOR_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // LeakSanitizer cannot stop the threads of a traced process; the other checks stay.
    std::map<std::string, std::string> tracedEnv = env;
    const char* asan = std::getenv("ASAN_OPTIONS");
    tracedEnv["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    process_ =
        std::make_unique<Process>(command, Process::Options{.env = tracedEnv,
                                                            .stdoutPath = dir_.path() + "/stdout",
                                                            .stderrPath = dir_.path() + "/stderr"});
}

std::vector<std::string> Traced::calls(const std::string& call) const {
    std::vector<std::string> lines;
    std::istringstream log(readFile(log_));
    const std::regex pattern("^[0-9]+ +" + call + "\\(");
    for (std::string line; std::getline(log, line);)
        if (std::regex_search(line, pattern))
            lines.push_back(line);
    return lines;
}

std::string Traced::standardOutput() const {
    return readFile(dir_.path() + "/stdout");
}

std::string Traced::errorOutput() const {
    return readProgramErrors(dir_.path() + "/stderr");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace velmor::test
