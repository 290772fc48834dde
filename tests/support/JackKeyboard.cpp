// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/JackKeyboard.h"

#include "tests/support/ProgramPaths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kReadyTimeout = 10s;

// One line of the tool's input: the events of a cycle in hexadecimal, apart by commas.
std::string lineOf(const std::vector<MidiBytes>& events) {
    std::string line;
    char hex[4];
    for (const MidiBytes& event : events) {
        if (!line.empty())
            line += ",";
        for (std::uint8_t byte : event) {
            std::snprintf(hex, sizeof hex, " %02x", byte);
            line += hex;
        }
    }
    return line + "\n";
}

} // namespace

JackKeyboard::JackKeyboard(const JackServer& server, const std::string& client)
    : JackKeyboard(server.name(), client, server.clientOptions()) {}

JackKeyboard::JackKeyboard(const JackServer& server, const std::string& client, WithPlayback)
    : JackKeyboard(server.name(), client, server.clientOptions(), {}, true) {}

JackKeyboard::JackKeyboard(const std::string& server, const std::string& client,
                           const Process::Options& options,
                           const std::vector<std::string>& launcher, bool withPlayback)
    : portName_(client + ":capture_1"), options_(options), launcher_(launcher),
      dir_(std::make_unique<TempDir>()) {
    const std::string in = dir_->path() + "/in";
    // Opened for reading and writing, the FIFO never blocks its opening on either side, and
    // the tool's input ends only when the test closes it.
    if (::mkfifo(in.c_str(), 0600) != 0 ||
        (fifo_ = ::open(in.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
        return;
    Process::Options tool = options;
    tool.stdinPath = in;
    tool.stdoutPath = tool.stderrPath = dir_->path() + "/out";
    // --frames: each answer says the cycle its line left in.
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {std::string(VELMOR_JACK_KEYBOARD), std::string("--frames")});
    if (withPlayback)
        argv.push_back("--playback");
    argv.insert(argv.end(), {server, client});
    try {
        tool_ = std::make_unique<Process>(argv, tool);
    } catch (const std::exception&) {
        return;
    }
    waitUntil([&] { return !tool_->running() || log().find("ready\n") != std::string::npos; },
              kReadyTimeout);
    up_ = tool_->running() && log().find("ready\n") != std::string::npos;
}

JackKeyboard::~JackKeyboard() {
    if (fifo_ >= 0)
        ::close(fifo_);
}

std::string JackKeyboard::log() const {
    return dir_ ? readFile(dir_->path() + "/out") : std::string();
}

bool JackKeyboard::write(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fifo_, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The tool reads a line a cycle: the FIFO is full until it has taken some.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !tool_->running())
            return false;
        pollfd room{fifo_, POLLOUT, 0};
        ::poll(&room, 1,
               static_cast<int>(std::min<std::chrono::milliseconds>(left, 100ms).count()));
    }
    return true;
}

bool JackKeyboard::waitForLine(int line, std::chrono::milliseconds timeout) const {
    // "sent N FRAME USECS" or "full N FRAME USECS".
    const std::string sent = "sent " + std::to_string(line) + " ";
    const std::string full = "full " + std::to_string(line) + " ";
    waitUntil(
        [&] {
            const std::string out = log();
            return out.find(sent) != std::string::npos || out.find(full) != std::string::npos ||
                   !tool_->running();
        },
        timeout);
    return log().find(sent) != std::string::npos;
}

bool JackKeyboard::play(const std::vector<MidiBytes>& events, std::chrono::milliseconds timeout) {
    return playCycles({events}, timeout);
}

bool JackKeyboard::playCycles(const std::vector<std::vector<MidiBytes>>& cycles,
                              std::chrono::milliseconds timeout) {
    if (!up_ || cycles.empty())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int first = lines_ + 1;
    std::string text;
    for (const auto& events : cycles)
        text += lineOf(events);
    lines_ += static_cast<int>(cycles.size());
    if (!write(text, timeout))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!waitForLine(lines_, std::max(left, 0ms)))
        return false;
    // Every cycle found room for all of its events.
    const std::string out = log();
    for (int line = first; line <= lines_; ++line)
        if (out.find("full " + std::to_string(line) + " ") != std::string::npos)
            return false;
    return true;
}

std::optional<JackKeyboard::Sent> JackKeyboard::playTimed(const MidiBytes& event,
                                                          std::chrono::milliseconds timeout) {
    if (!play({event}, timeout))
        return std::nullopt;
    const std::string out = log();
    const std::string mark = "sent " + std::to_string(lines_) + " ";
    const auto at = out.find(mark);
    std::istringstream in(out.substr(at + mark.size()));
    Sent sent{};
    if (!(in >> sent.frame >> sent.usecs))
        return std::nullopt;
    return sent;
}

bool JackKeyboard::connectedTo(const std::string& port, std::chrono::milliseconds timeout) const {
    std::vector<std::string> command = launcher_;
    command.insert(command.end(), {"jack_lsp", "-c", portName_});
    return waitUntil(
        [&] {
            // The keyboard's port, then each port it is connected to on a line of its own,
            // indented.
            const auto result = runProgram(command, options_.env, 5s);
            return result && result->out.find("\n   " + port + "\n") != std::string::npos;
        },
        timeout);
}

bool JackKeyboard::connect(const std::string& port, std::chrono::milliseconds timeout) {
    if (!up_)
        return false;
    // The tool answers each "connect" with "connected" and jack_connect's result.
    const auto answers = [&] {
        const std::string out = log();
        std::size_t count = 0;
        for (std::size_t at = out.find("connected "); at != std::string::npos;
             at = out.find("connected ", at + 1))
            ++count;
        return count;
    };
    const std::size_t before = answers();
    ++lines_;
    if (!write("connect " + port + "\n", timeout) ||
        !waitUntil([&] { return answers() > before; }, timeout))
        return false;
    const std::string out = log();
    return out.compare(out.rfind("connected "), 12, "connected 0\n") == 0;
}

void JackKeyboard::kill() {
    if (!tool_)
        return;
    tool_->signal(SIGKILL);
    tool_->wait(10s);
}

bool JackKeyboard::close(std::chrono::milliseconds timeout) {
    if (!tool_)
        return false;
    if (fifo_ >= 0) {
        ::close(fifo_);
        fifo_ = -1;
    }
    const auto status = tool_->wait(timeout);
    return status && *status == 0;
}

bool JackKeyboard::playThenDisconnect(const std::vector<MidiBytes>& events, const std::string& port,
                                      std::chrono::milliseconds timeout) {
    if (!up_ || events.empty())
        return false;
    // Both lines at once: the tool cuts the link as soon as the cycle has taken the events,
    // without waiting for the test.
    const int line = ++lines_;
    ++lines_;
    if (!write(lineOf(events) + "disconnect " + port + "\n", timeout) ||
        !waitForLine(line, timeout))
        return false;
    waitUntil([&] { return log().find("disconnected ") != std::string::npos; }, timeout);
    return log().find("disconnected 0\n") != std::string::npos;
}

} // namespace velmor::test
