// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Sequencer.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// Walks every port of every client but this one.
template <class Visit> void eachPort(snd_seq_t* seq, Visit visit) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        if (number == snd_seq_client_id(seq))
            continue;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            visit(snd_seq_client_info_get_name(client), port);
    }
}

// Three bytes of a channel message.
std::vector<std::uint8_t> message(int status, int channel, int first, int second) {
    return {static_cast<std::uint8_t>(status | (channel & 0x0f)), static_cast<std::uint8_t>(first),
            static_cast<std::uint8_t>(second)};
}

} // namespace

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

std::string describe(const std::vector<SeqEvent>& events) {
    const auto address = [](SeqAddress a) {
        return std::to_string(a.client) + ":" + std::to_string(a.port);
    };
    std::string text;
    for (const SeqEvent& event : events) {
        text += address(event.source) + " ";
        switch (event.kind) {
        case SeqEvent::Kind::Midi:
            text += hexBytes(event.bytes);
            break;
        case SeqEvent::Kind::PortUnsubscribed:
            text += "unsubscribed " + address(event.subject);
            break;
        case SeqEvent::Kind::PortExit:
            text += "port exit " + address(event.subject);
            break;
        case SeqEvent::Kind::ClientExit:
            text += "client exit " + address(event.subject);
            break;
        case SeqEvent::Kind::Other:
            text += "other";
            break;
        }
        text += "\n";
    }
    return text;
}

SequencerTap::SequencerTap() {
    snd_seq_t* seq = nullptr;
    if (const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        err < 0) {
        failure_ = std::string("cannot open the ALSA sequencer: ") + snd_strerror(err);
        return;
    }
    snd_seq_set_client_name(seq, "velmor-test-tap");
    // Writable by connections this client makes itself, never offered to others.
    const int port =
        snd_seq_create_simple_port(seq, "tap", SND_SEQ_PORT_CAP_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        failure_ = std::string("cannot create the tap's port: ") + snd_strerror(port);
        snd_seq_close(seq);
        return;
    }
    // The input buffer holds a whole test's events: nothing is lost while nobody reads.
    snd_seq_set_input_buffer_size(seq, 1 << 20);
    snd_seq_set_client_pool_input(seq, 2000);
    self_ = {snd_seq_client_id(seq), port};
    seq_ = seq;
    if (!listen({SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE})) {
        failure_ = "cannot hear the sequencer's announcements";
        snd_seq_close(seq_);
        seq_ = nullptr;
    }
}

SequencerTap::~SequencerTap() {
    if (seq_)
        snd_seq_close(seq_);
}

std::optional<SeqAddress> SequencerTap::findPort(const std::string& client) const {
    std::optional<SeqAddress> found;
    if (!seq_)
        return found;
    eachPort(seq_, [&](const char* name, snd_seq_port_info_t* port) {
        if (!found && client == name)
            found =
                SeqAddress{snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port)};
    });
    return found;
}

std::optional<SeqAddress> SequencerTap::findPort(const std::string& client,
                                                 const std::string& port) const {
    std::optional<SeqAddress> found;
    if (!seq_)
        return found;
    eachPort(seq_, [&](const char* name, snd_seq_port_info_t* info) {
        if (!found && client == name && port == snd_seq_port_info_get_name(info))
            found =
                SeqAddress{snd_seq_port_info_get_client(info), snd_seq_port_info_get_port(info)};
    });
    return found;
}

std::optional<SeqAddress> SequencerTap::waitForPort(const std::string& client,
                                                    std::chrono::milliseconds timeout) const {
    std::optional<SeqAddress> found;
    waitUntil([&] { return (found = findPort(client)).has_value(); }, timeout);
    return found;
}

std::optional<SeqAddress> SequencerTap::waitForPort(const std::string& client,
                                                    const std::string& port,
                                                    std::chrono::milliseconds timeout) const {
    std::optional<SeqAddress> found;
    waitUntil([&] { return (found = findPort(client, port)).has_value(); }, timeout);
    return found;
}

std::vector<SeqAddress> SequencerTap::readersOf(SeqAddress source) const {
    std::vector<SeqAddress> readers;
    if (!seq_)
        return readers;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    const snd_seq_addr_t root{static_cast<unsigned char>(source.client),
                              static_cast<unsigned char>(source.port)};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(query, 0);
    while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
        const snd_seq_addr_t* reader = snd_seq_query_subscribe_get_addr(query);
        readers.push_back({reader->client, reader->port});
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return readers;
}

std::vector<std::string> SequencerTap::outputClients() const {
    std::vector<std::string> names;
    if (!seq_)
        return names;
    constexpr unsigned wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    eachPort(seq_, [&](const char* name, snd_seq_port_info_t* port) {
        if ((snd_seq_port_info_get_capability(port) & wanted) == wanted)
            names.emplace_back(name);
    });
    return names;
}

bool SequencerTap::listen(SeqAddress source) {
    if (!seq_)
        return false;
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_addr_t sender{static_cast<unsigned char>(source.client),
                          static_cast<unsigned char>(source.port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(self_.client),
                        static_cast<unsigned char>(self_.port)};
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    return snd_seq_subscribe_port(seq_, subscription) >= 0;
}

void SequencerTap::drain() {
    if (!seq_)
        return;
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
        SeqEvent got;
        got.source = {event->source.client, event->source.port};
        switch (event->type) {
        case SND_SEQ_EVENT_NOTEON:
            got.kind = SeqEvent::Kind::Midi;
            got.bytes = message(0x90, event->data.note.channel, event->data.note.note,
                                event->data.note.velocity);
            break;
        case SND_SEQ_EVENT_NOTEOFF:
            got.kind = SeqEvent::Kind::Midi;
            got.bytes = message(0x80, event->data.note.channel, event->data.note.note,
                                event->data.note.velocity);
            break;
        case SND_SEQ_EVENT_CONTROLLER:
            got.kind = SeqEvent::Kind::Midi;
            got.bytes =
                message(0xb0, event->data.control.channel,
                        static_cast<int>(event->data.control.param), event->data.control.value);
            break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
            got.kind = SeqEvent::Kind::PortUnsubscribed;
            got.subject = {event->data.connect.sender.client, event->data.connect.sender.port};
            break;
        case SND_SEQ_EVENT_PORT_EXIT:
            got.kind = SeqEvent::Kind::PortExit;
            got.subject = {event->data.addr.client, event->data.addr.port};
            break;
        case SND_SEQ_EVENT_CLIENT_EXIT:
            got.kind = SeqEvent::Kind::ClientExit;
            got.subject = {event->data.addr.client, event->data.addr.port};
            break;
        default:
            break;
        }
        events_.push_back(std::move(got));
    }
}

const std::vector<SeqEvent>& SequencerTap::events() {
    drain();
    return events_;
}

std::vector<std::vector<std::uint8_t>> SequencerTap::midiFrom(SeqAddress source) {
    std::vector<std::vector<std::uint8_t>> result;
    for (const SeqEvent& event : events())
        if (event.kind == SeqEvent::Kind::Midi && event.source == source)
            result.push_back(event.bytes);
    return result;
}

bool SequencerTap::waitForMidi(SeqAddress source, std::size_t count,
                               std::chrono::milliseconds timeout) {
    return waitUntil([&] { return midiFrom(source).size() >= count; }, timeout);
}

AseqDump::AseqDump(const SequencerTap& tap) : dir_(std::make_unique<TempDir>()) {
    Process::Options options;
    options.stdoutPath = dir_->path() + "/dump.txt";
    options.stderrPath = dir_->path() + "/dump.err";
    dump_ = std::make_unique<Process>(std::vector<std::string>{"aseqdump"}, options);
    waitUntil(
        [&] {
            address_ = tap.findPort("aseqdump");
            return address_.has_value() || !dump_->running();
        },
        10s);
}

AseqDump::~AseqDump() = default;

std::string AseqDump::output() const {
    return readFile(dir_->path() + "/dump.txt") + readFile(dir_->path() + "/dump.err");
}

namespace {

// One line of aseqdump's output: a MIDI message, or only the kind of another event.
struct DumpLine {
    std::vector<std::uint8_t> bytes;
    std::string kind;
};

std::vector<DumpLine> parseDump(const std::string& text) {
    // "130:0   Note on                 0, note 60, velocity 127"
    // "130:0   Control change          0, controller 64, value 0"
    // "  0:1   Port unsubscribed          130:0 -> 129:0"
    static const std::regex event(R"(^\s*\d+:\d+\s+(\S+(?: \S+)*)\s{2,}(.*)$)");
    static const std::regex channel(
        R"(^\s*(\d+), (?:note|controller) (\d+), (?:velocity|value) (\d+))");
    std::vector<DumpLine> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, event))
            continue;
        const std::string kind = match[1];
        const std::string data = match[2];
        const int status = kind == "Note on"          ? 0x90
                           : kind == "Note off"       ? 0x80
                           : kind == "Control change" ? 0xb0
                                                      : 0;
        std::smatch values;
        if (status != 0 && std::regex_search(data, values, channel))
            result.push_back(
                {message(status, std::stoi(values[1]), std::stoi(values[2]), std::stoi(values[3])),
                 kind});
        else
            result.push_back({{}, kind});
    }
    return result;
}

} // namespace

std::vector<std::string> AseqDump::lines() const {
    std::vector<std::string> result;
    for (const DumpLine& line : parseDump(readFile(dir_->path() + "/dump.txt")))
        result.push_back(line.bytes.empty() ? line.kind : hexBytes(line.bytes));
    return result;
}

std::vector<std::vector<std::uint8_t>> AseqDump::midi() const {
    std::vector<std::vector<std::uint8_t>> result;
    for (const DumpLine& line : parseDump(readFile(dir_->path() + "/dump.txt")))
        if (!line.bytes.empty())
            result.push_back(line.bytes);
    return result;
}

bool AseqDump::waitForMidi(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return midi().size() >= count; }, timeout);
}

void AseqDump::kill(int sig) {
    dump_->signal(sig);
    dump_->wait(10s);
}

} // namespace velmor::test
