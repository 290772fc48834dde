// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/JackKeyboard.h"

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::bench {

using namespace std::chrono_literals;

JackKeyboard::JackKeyboard(const std::string& server, const std::string& client,
                           const std::vector<std::string>& prefix,
                           const std::map<std::string, std::string>& env)
    : client_(client), prefix_(prefix), env_(env), dir_(std::make_unique<test::TempDir>()) {
    const std::string fifo = dir_->path() + "/events";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        return;
    std::string command = "exec";
    for (const std::string& word : prefix)
        command += " '" + word + "'";
    command += std::string(" '") + VELMOR_JACK_KEYBOARD + "' --frames '" + server + "' '" + client +
               "' < '" + fifo + "'";
    test::Process::Options options;
    options.env = env;
    options.stdoutPath = options.stderrPath = dir_->path() + "/log";
    process_ =
        std::make_unique<test::Process>(std::vector<std::string>{"sh", "-c", command}, options);
    // Not a blocking open: a tool that never came up would hold the bench here for good.
    test::waitUntil(
        [&] {
            fifo_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fifo_ >= 0 || !process_->running();
        },
        10s);
    if (fifo_ < 0)
        return;
    ::fcntl(fifo_, F_SETFL, ::fcntl(fifo_, F_GETFL) & ~O_NONBLOCK);
    ok_ = test::waitUntil(
              [&] { return log().find("ready\n") != std::string::npos || !process_->running(); },
              10s) &&
          process_->running();
}

JackKeyboard::~JackKeyboard() {
    // The end of its input ends the tool; stop() is for one that hangs in its server.
    if (fifo_ >= 0)
        ::close(fifo_);
    if (process_ && !process_->wait(2s))
        process_->stop();
}

std::string JackKeyboard::log() const {
    return test::readFile(dir_->path() + "/log");
}

bool JackKeyboard::connectedTo(const std::string& port, std::chrono::milliseconds timeout) const {
    std::vector<std::string> command = prefix_;
    command.insert(command.end(), {"jack_lsp", "-c", this->port()});
    return test::waitUntil(
        [&] {
            // "CLIENT:capture_1", then each port it is connected to on a line of its own,
            // indented.
            const auto result = test::runProgram(command, env_, 5s);
            return result && result->out.find("\n   " + port + "\n") != std::string::npos;
        },
        timeout);
}

std::optional<JackKeyboard::Sent> JackKeyboard::play(std::initializer_list<std::uint8_t> bytes,
                                                     std::chrono::milliseconds timeout) {
    if (!ok_)
        return std::nullopt;
    std::string line;
    for (const std::uint8_t byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", byte);
        line += hex;
    }
    line.back() = '\n';
    if (::write(fifo_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return std::nullopt;
    const std::string mark = "sent " + std::to_string(++lines_) + " ";
    std::optional<Sent> sent;
    test::waitUntil(
        [&] {
            const std::string text = log();
            const auto at = text.find(mark);
            const auto end = at == std::string::npos ? at : text.find('\n', at);
            if (end == std::string::npos)
                return !process_->running();
            std::istringstream in(text.substr(at + mark.size(), end - at - mark.size()));
            Sent read{};
            if (in >> read.frame >> read.usecs)
                sent = read;
            return true;
        },
        timeout);
    return sent;
}

} // namespace velmor::bench
