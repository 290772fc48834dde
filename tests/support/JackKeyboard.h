// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A MIDI keyboard plugged into a JACK server: velmor_jack_keyboard, a client with one
// physical MIDI capture port "<client>:capture_1", played by the test.
class JackKeyboard {
public:
    // On one of the test's JACK servers. Returns once the port is registered (see ok()).
    JackKeyboard(const JackServer& server, const std::string& client);
    // On the JACK server `server` as `options` reach it, the tool started by `launcher` (e.g.
    // pw-jack) when not empty.
    JackKeyboard(const std::string& server, const std::string& client,
                 const Process::Options& options, const std::vector<std::string>& launcher = {},
                 bool withPlayback = false);
    // A keyboard that is also a synthesizer (a digital piano): beside its capture port, a
    // physical MIDI playback port "<client>:playback_1" of the same device.
    struct WithPlayback {};
    JackKeyboard(const JackServer& server, const std::string& client, WithPlayback);
    ~JackKeyboard();
    JackKeyboard(const JackKeyboard&) = delete;
    JackKeyboard& operator=(const JackKeyboard&) = delete;

    bool ok() const { return up_; }
    // What the tool printed, for a failure message.
    std::string log() const;
    // "<client>:capture_1".
    const std::string& portName() const { return portName_; }

    // When a cycle's events left the port.
    struct Sent {
        std::uint32_t frame; // the first frame of that cycle, at whose start they are in the port
        std::int64_t usecs;  // that cycle's start on the server's clock (jack_get_time)
    };

    // Plays `events` in one cycle; true once they have left the port.
    bool play(const std::vector<MidiBytes>& events,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Plays each entry of `cycles` in a cycle of its own, one after the other, as fast as the
    // server's cycles come; true once the last has left and every one found room in its cycle.
    bool playCycles(const std::vector<std::vector<MidiBytes>>& cycles,
                    std::chrono::milliseconds timeout);
    // Plays `event` in a cycle of its own and says which; nullopt when it did not leave within
    // `timeout`.
    std::optional<Sent> playTimed(const MidiBytes& event,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the keyboard's port is connected to `port` (the program connects it
    // itself), as jack_lsp -c lists the connections; false after `timeout`.
    bool connectedTo(const std::string& port, std::chrono::milliseconds timeout) const;
    // Connects the keyboard's port to `port` itself, as a patchbay would; true once it has.
    bool connect(const std::string& port,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Plays `events` in one cycle and cuts the port's link to `port` at once after it, as a
    // cable pulled right after a key; true once both are done.
    bool playThenDisconnect(const std::vector<MidiBytes>& events, const std::string& port,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The keyboard unplugged: the client is killed (SIGKILL) and its port goes with it;
    // returns once it has ended.
    void kill();
    // The keyboard unplugged as its driver does it: the end of the tool's input, upon which
    // the client closes, its port unregistered; true once it has ended by itself.
    bool close(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool write(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the answer to line `line`: true for "sent", false for "full" or none.
    bool waitForLine(int line, std::chrono::milliseconds timeout) const;

    std::string portName_;
    Process::Options options_;
    std::vector<std::string> launcher_;
    bool up_ = false;
    int lines_ = 0; // lines written so far
    int fifo_ = -1; // the write end of the tool's standard input
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> tool_;
};

} // namespace velmor::test
