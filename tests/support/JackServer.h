#pragma once

#include "tests/support/Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {

// A JACK server on the dummy driver, under a name of its own, so that tests never meet
// another server. Clients reach it through env JACK_DEFAULT_SERVER=name().
class JackServer {
public:
    explicit JackServer(int sampleRate = 48000, int period = 256);
    ~JackServer(); // stops the server
    bool ok() const;
    const std::string& name() const { return name_; }
    // Environment for a child process that must use this server.
    std::map<std::string, std::string> env() const;
    void kill(int sig); // for fault tests: SIGKILL the server

private:
    std::string name_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> jackd_;
};

// One MIDI event as the receiving peer saw it.
struct MidiEvent {
    std::uint64_t frame = 0; // the peer's frame time of the event
    std::vector<std::uint8_t> bytes;
};

// jack_midi_dump as the receiving peer: a JACK client with one MIDI input port, which is
// then the only MIDI input on the server. Collects every event it receives.
class MidiDump {
public:
    explicit MidiDump(const JackServer& server);
    ~MidiDump();
    bool ok() const; // the client is up and its port is listed
    // Everything received so far, parsed from the dump's output.
    std::vector<MidiEvent> events() const;
    // Waits until at least `count` events have arrived.
    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;
    void kill(int sig); // for fault tests: the peer goes away

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> dump_;
    std::string outPath_;
};

} // namespace velmor::test
