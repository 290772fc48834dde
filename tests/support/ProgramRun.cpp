// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/ProgramRun.h"

#include "tests/support/FirstFrame.h"

#include "tests/support/OnX11.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Session.h"
#include "tests/support/Text.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmor::test {

using namespace std::chrono_literals;

Process::Options programOptions(const Xvfb& xvfb, const JackServer& jack, const std::string& dir) {
    Process::Options options;
    options.env = xvfb.env();
    for (const auto& [name, value] : jack.env())
        options.env[name] = value;
    options.stdoutPath = dir + "/stdout";
    options.stderrPath = dir + "/stderr";
    return options;
}

RunningVelmor::Launch onHarness(Xvfb& xvfb, RunningVelmor::Launch launch) {
    if (launch.command.empty())
        launch.command = {VELMOR_BINARY};
    launch.display = std::make_shared<OnX11>(xvfb);
    launch.startProgram = false;
    launch.waitForWindow = false;
    return launch;
}

std::optional<std::int64_t> startWatched(RunningVelmor& velmor, FirstFrame& watcher,
                                         std::chrono::milliseconds timeout) {
    return watcher.measure([&] { velmor.start(); }, "VELMOR", timeout);
}

std::string said(const RunningVelmor& velmor) {
    return velmor.standardOutput() + velmor.errorOutput();
}

bool portListed(const JackServer& jack, const std::string& prefix) {
    const auto ports = jack.ports().value_or(std::vector<std::string>{});
    return std::any_of(ports.begin(), ports.end(),
                       [&](const std::string& port) { return port.starts_with(prefix); });
}

BenchProgram::BenchProgram(const Xvfb& xvfb, const JackServer& jack) {
    fifo_ = dir_.path() + "/control";
    mkfifo(fifo_.c_str(), 0600);
    process_ =
        std::make_unique<Process>(std::vector<std::string>{VELMOR_BENCH_BINARY, fifo_, dir_.path()},
                                  programOptions(xvfb, jack, dir_.path()));
}

void BenchProgram::send(const std::string& command) const {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        progress("the program no longer reads its commands");
        return;
    }
    const std::string line = command + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        progress("a command did not reach the program");
    ::close(fd);
}

bool BenchProgram::waitFor(const std::string& name, std::chrono::milliseconds timeout) const {
    return waitUntil(
        [&] {
            return readFile(dir_.path() + "/status").find("done " + name + "\n") !=
                   std::string::npos;
        },
        timeout);
}

std::string BenchProgram::errors() const {
    return readFile(dir_.path() + "/stderr");
}

bool isNoteOn(const MidiEvent& event) {
    return event.bytes.size() == 3 && (event.bytes[0] & 0xF0) == 0x90;
}

void echo(const std::string& text) {
    for (const std::string& line : lines(text))
        progress("  the program said: " + line);
}

std::optional<double> droppedCount(const std::string& said) {
    std::smatch match;
    static const std::regex line("VELMOR dropped ([0-9]+) notes");
    if (!std::regex_search(said, match, line))
        return std::nullopt;
    return std::stod(match[1].str());
}

std::optional<double> exitThroughTheBox(RunningVelmor& velmor) {
    const ExitRun exit = exitAndTime(velmor, 10s);
    if (!exit.clicked)
        return std::nullopt;
    if (!exit.dismissed) {
        progress("  no closing box");
        return std::nullopt;
    }
    if (!exit.exit) {
        progress("  the program did not end within 10 s of the box");
        return std::nullopt;
    }
    return (*exit.box + (*exit.exit - *exit.dismissed)).count();
}

} // namespace velmor::test
