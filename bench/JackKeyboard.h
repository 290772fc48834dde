// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::bench {

// The harness's MIDI keyboard: velmor_jack_keyboard --frames (tests/support/jack_keyboard.cpp),
// a physical MIDI capture port CLIENT:capture_1 on a JACK server, or on PipeWire's JACK with
// `prefix` {"pw-jack"}, played one event at a time through a FIFO. Each event comes back with
// the cycle it was written in, at the start of which it is in the port.
class JackKeyboard {
public:
    // `server` as the tool takes it ("default" for PipeWire); `env` is added to its
    // environment. Returns once the port is registered, or has failed (ok()).
    JackKeyboard(const std::string& server, const std::string& client,
                 const std::vector<std::string>& prefix,
                 const std::map<std::string, std::string>& env);
    ~JackKeyboard();
    JackKeyboard(const JackKeyboard&) = delete;
    JackKeyboard& operator=(const JackKeyboard&) = delete;

    bool ok() const { return ok_; }
    // What the tool printed, for a failure message.
    std::string log() const;
    // The capture port's full name, "CLIENT:capture_1".
    std::string port() const { return client_ + ":capture_1"; }

    struct Sent {
        std::uint32_t frame; // the first frame of the cycle it was written in
        std::int64_t usecs;  // that cycle's start on the server's clock (jack_get_time)
    };
    // Waits until the capture port is connected to `port` (the program connects it itself),
    // as jack_lsp -c lists the connections; false after `timeout`.
    bool connectedTo(const std::string& port, std::chrono::milliseconds timeout) const;
    // Plays one MIDI event and waits until it has left in a cycle; nullopt when the tool did
    // not report it within `timeout`.
    std::optional<Sent> play(std::initializer_list<std::uint8_t> bytes,
                             std::chrono::milliseconds timeout = std::chrono::seconds(2));

private:
    std::string client_;
    std::vector<std::string> prefix_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<test::Process> process_;
    int fifo_ = -1;
    int lines_ = 0;
    bool ok_ = false;
};

} // namespace velmor::bench
