// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/DesktopUser.h"
#include "tests/support/Process.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A JACK server on the dummy driver, under a name of its own, so that tests never meet
// another server. Clients reach it through env JACK_DEFAULT_SERVER=name().
//
// The constructor returns once the server accepts clients (or has failed; see ok()). JACK
// allows only a few servers on the machine at once; while all are taken, the constructor
// waits for one to end, so tests may run in parallel.
class JackServer {
public:
    // With `user`, the server and every client this file starts for it run as that account.
    // `playbackPorts`: the driver's physical playback ports (system:playback_N). `realTime`:
    // the server's threads, and its clients' process threads with them, at SCHED_FIFO, where
    // the system allows it (else jackd runs on without).
    explicit JackServer(int sampleRate = 48000, int period = 256,
                        std::optional<DesktopUser> user = std::nullopt, int playbackPorts = 2,
                        bool realTime = false);
    ~JackServer(); // stops the server
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    bool ok() const; // the server came up and still runs
    const std::string& name() const { return name_; }
    int sampleRate() const { return sampleRate_; }
    int period() const { return period_; }
    // Environment for a child process that must use this server. It also forbids the JACK
    // library to start a server of its own when this one is gone.
    std::map<std::string, std::string> env() const;
    // The account the server runs as; nullopt: the test's own.
    const std::optional<DesktopUser>& user() const { return user_; }
    // Options for a child process that must use this server: its environment and account.
    Process::Options clientOptions() const;
    void kill(int sig); // for fault tests: SIGKILL the server; returns once it has ended
    // After kill(): starts the server again under the same name, as a user restarting it
    // does; returns once it accepts clients. False, with the reason in log(), if it did not.
    bool restart();
    // Sends `sig` to the server and returns: SIGSTOP and SIGCONT for a server that stalls.
    void signal(int sig);
    // The server's own output, and why it did not start, for a failure message.
    std::string log() const;
    // The names of the ports on the server, or nullopt if it cannot be reached.
    std::optional<std::vector<std::string>> ports() const;
    // The names of its audio output ports only, e.g. "system:capture_1".
    std::optional<std::vector<std::string>> audioOutputs() const;
    // The ports connected to `port`; nullopt if the server cannot be reached or has no `port`.
    std::optional<std::vector<std::string>> connections(const std::string& port) const;

private:
    bool start(std::chrono::milliseconds timeout);

    std::string name_;
    int sampleRate_;
    int period_;
    std::optional<DesktopUser> user_;
    int playbackPorts_;
    bool realTime_;
    bool up_ = false;
    std::string failure_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> jackd_;
};

// The names of the ports on the JACK server `server`, or nullopt if it cannot be reached.
// `user`: the account the server runs as (a server is reached only by clients of its own).
std::optional<std::vector<std::string>> jackPorts(const std::string& server,
                                                  const std::optional<DesktopUser>& user = {});

// A JACK server's own account of a run (`log`, its output), each kind of message counted
// ("JackEngine::XRun: client = ... was not finished"), as progress lines. Returns how many
// of them name an overrun (XRun).
int serverMessages(const std::string& log);

// One MIDI event as the receiving peer saw it.
struct MidiEvent {
    std::uint64_t frame = 0; // the peer's frame time of the event
    std::vector<std::uint8_t> bytes;
    bool operator==(const MidiEvent&) const = default;
};

// The events in jack_midi_dump's output with absolute time stamps (-a), one per line:
// "<frame>: <byte> <byte> ... [description]", bytes as two lower-case hex digits. An
// unfinished last line (no newline yet) is left out.
std::vector<MidiEvent> parseMidiDump(const std::string& text);

// jack_midi_dump as the receiving peer: a JACK client with one MIDI input port, which is
// then the only MIDI input on the server. Collects every event it receives.
//
// The frame of an event counts the server's frames from the dump's start, so the distance
// between two events in frames is their distance in time at the server's sample rate.
class MidiDump {
public:
    // Returns once the port is listed (or has failed; see ok()). Two clients of the same
    // name must not open at the same moment, on any server; the constructor retries then.
    explicit MidiDump(const JackServer& server, const std::string& clientName = "midi_dump");
    ~MidiDump();
    MidiDump(const MidiDump&) = delete;
    MidiDump& operator=(const MidiDump&) = delete;
    bool ok() const; // the client is up and its port is listed
    // The full name of the input port, e.g. "midi_dump:input".
    const std::string& portName() const { return portName_; }
    // Everything received so far, parsed from the dump's output.
    std::vector<MidiEvent> events() const;
    // Waits until at least `count` events have arrived.
    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;
    void kill(int sig); // for fault tests: the peer goes away; returns once it has ended

private:
    std::string serverName_;
    std::optional<DesktopUser> user_;
    std::string portName_;
    bool up_ = false;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> dump_;
    std::string outPath_;
};

} // namespace velmor::test
