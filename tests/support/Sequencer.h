// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// alsa-lib's handle, declared here so that its headers stay out of the tests.
struct _snd_seq;

namespace velmor::test {

// A port of the ALSA sequencer, "client:port".
struct SeqAddress {
    int client = -1;
    int port = -1;
    bool operator==(const SeqAddress&) const = default;
};

// One event as a sequencer client received it.
struct SeqEvent {
    enum class Kind {
        Midi,             // a MIDI message: `bytes` holds it
        PortUnsubscribed, // a connection to or from a port of the receiver ended
        PortExit,         // announced: the port `subject` is gone
        ClientExit,       // announced: the client `subject.client` is gone
        Other,
    };
    Kind kind = Kind::Other;
    SeqAddress source;
    SeqAddress subject;
    std::vector<std::uint8_t> bytes;
};

// A client of the test's own on the kernel's sequencer that watches other ports without being
// a port a program would list as a MIDI output: its one port can be written to but not
// subscribed to by others (CAP_WRITE without SUBS_WRITE), so the connections to it are made
// by itself. It also hears the system's announcements (ports and clients coming and going),
// in the same input queue, so their order against the MIDI messages is the order of delivery.
//
// Nothing runs in the background: events() takes what the kernel has delivered so far.
class SequencerTap {
public:
    SequencerTap();
    ~SequencerTap();
    SequencerTap(const SequencerTap&) = delete;
    SequencerTap& operator=(const SequencerTap&) = delete;

    bool ok() const { return seq_ != nullptr; }
    const std::string& failure() const { return failure_; }
    SeqAddress address() const { return self_; }

    // The first port of the first client named `client`, if one is there.
    std::optional<SeqAddress> findPort(const std::string& client) const;
    // The port named `port` of a client named `client` (a program may have two clients of
    // one name, as VELMOR has for its output and its input).
    std::optional<SeqAddress> findPort(const std::string& client, const std::string& port) const;
    // Waits until a client named `client` has a port (named `port`, when given).
    std::optional<SeqAddress> waitForPort(const std::string& client,
                                          std::chrono::milliseconds timeout) const;
    std::optional<SeqAddress> waitForPort(const std::string& client, const std::string& port,
                                          std::chrono::milliseconds timeout) const;
    // The ports connected to `source` to read from it, as the sequencer lists its
    // subscribers (what `aconnect -l` shows as "Connecting To").
    std::vector<SeqAddress> readersOf(SeqAddress source) const;
    // The name of every client that has a port another client may connect to for writing
    // (CAP_WRITE and SUBS_WRITE): what a program lists as MIDI outputs, in the sequencer's
    // order.
    std::vector<std::string> outputClients() const;
    // Connects `source` to this client's port; false if the sequencer refused.
    bool listen(SeqAddress source);

    // Every event delivered so far, oldest first.
    const std::vector<SeqEvent>& events();
    // The MIDI messages among events() whose source is `source`.
    std::vector<std::vector<std::uint8_t>> midiFrom(SeqAddress source);
    // Waits until `count` MIDI messages from `source` have arrived.
    bool waitForMidi(SeqAddress source, std::size_t count, std::chrono::milliseconds timeout);

private:
    void drain();

    _snd_seq* seq_ = nullptr;
    SeqAddress self_;
    std::string failure_;
    std::vector<SeqEvent> events_;
};

// aseqdump as the receiving peer: a client with one port that any program may connect to,
// printing each event it receives as one line.
class AseqDump {
public:
    // Returns once its port is listed on the sequencer (or it failed; see ok()).
    explicit AseqDump(const SequencerTap& tap);
    ~AseqDump();
    AseqDump(const AseqDump&) = delete;
    AseqDump& operator=(const AseqDump&) = delete;

    bool ok() const { return address_.has_value(); }
    SeqAddress address() const { return address_.value_or(SeqAddress{}); }
    // What it printed, for a failure message.
    std::string output() const;
    // The MIDI messages it printed, in order (note on, note off and control change, the
    // only kinds the program sends).
    std::vector<std::vector<std::uint8_t>> midi() const;
    // The lines it printed, each a MIDI message as hex bytes ("90 3c 7f") or the kind of
    // another event ("Port unsubscribed"), for checks of order.
    std::vector<std::string> lines() const;
    bool waitForMidi(std::size_t count, std::chrono::milliseconds timeout) const;
    // The peer goes away; returns once it has ended.
    void kill(int sig);

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> dump_;
    std::optional<SeqAddress> address_;
};

// "90 3c 7f": a message as AseqDump::lines() writes it.
std::string hexBytes(const std::vector<std::uint8_t>& bytes);
// One line per event, "130:0 90 3c 7f" or "0:1 port exit 130:0", for a failure message.
std::string describe(const std::vector<SeqEvent>& events);

} // namespace velmor::test
