// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/AlsaMidiInput.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace velmor {

namespace {

constexpr const char* kClientName = "VELMOR";

// An ALSA client and port as one source number.
SourceId sourceOf(int client, int port) {
    return static_cast<SourceId>((client << 8) | (port & 0xFF));
}

// A port whose notes a player would mean to play VELMOR with: a hardware keyboard, or a
// program that plays (a virtual keyboard, a sequencer). Not the system's own ports, not the
// loopback "Midi Through", not PipeWire's bridge, not VELMOR's own output nor another copy's.
bool isKeyboardSource(snd_seq_client_info_t* client, snd_seq_port_info_t* port, int self) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || id == self)
        return false;
    const std::string name = snd_seq_client_info_get_name(client);
    if (name == kClientName || name.rfind("Midi Through", 0) == 0 ||
        name.rfind("PipeWire-", 0) == 0)
        return false;
    const unsigned caps = snd_seq_port_info_get_capability(port);
    const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    return (caps & wanted) == wanted && (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
}

OutputEntry entryOf(snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
    const snd_seq_addr_t* addr = snd_seq_port_info_get_addr(port);
    return {"alsa-seq", std::to_string(addr->client) + ":" + std::to_string(addr->port),
            std::string(snd_seq_client_info_get_name(client)) + ":" +
                snd_seq_port_info_get_name(port)};
}

// Calls `each` with every source a player would mean, in the sequencer's order.
template <class F> void forEachKeyboardSource(snd_seq_t* seq, int self, F each) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            if (isKeyboardSource(client, port, self))
                each(client, port);
    }
}

// The client number of an address "client:port"; -1 for anything else.
int clientOfAddress(const std::string& address) {
    int client = -1;
    int port = -1;
    char rest = 0;
    if (std::sscanf(address.c_str(), "%d:%d%c", &client, &port, &rest) != 2)
        return -1;
    return client;
}

class AlsaMidiInput final : public MidiInput {
public:
    AlsaMidiInput(snd_seq_t* seq, const MidiInputSettings& settings)
        : seq_(seq), tell_(settings.tell), outputClient_(clientOfAddress(settings.outputAddress)) {}
    ~AlsaMidiInput() override { snd_seq_close(seq_); }
    AlsaMidiInput(const AlsaMidiInput&) = delete;
    AlsaMidiInput& operator=(const AlsaMidiInput&) = delete;

    bool start();
    int descriptor() const override { return fd_; }
    std::size_t read(InputEvent* out, std::size_t max) override;

private:
    // Connects a source to "in"; true when it now sends to VELMOR.
    bool connect(const snd_seq_addr_t& source);
    // A port that appeared: connected when a player would mean it, with a line saying so.
    void portStarted(const snd_seq_addr_t& address);
    bool take(const snd_seq_event_t& event, InputEvent& out);

    snd_seq_t* seq_;
    std::function<void(const std::string&)> tell_;
    int outputClient_;
    int self_ = -1;
    int in_ = -1;       // "in": what keyboards and other programs send to
    int announce_ = -1; // hidden: the sequencer's announcements of clients and ports
    int fd_ = -1;
    std::set<SourceId> connected_; // sources this input connected, still there
    std::vector<InputEvent> gone_; // sources gone that the last read() had no room for
};

bool AlsaMidiInput::start() {
    self_ = snd_seq_client_id(seq_);
    if (self_ < 0 || snd_seq_set_client_name(seq_, kClientName) < 0)
        return false;
    in_ =
        snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    announce_ = snd_seq_create_simple_port(seq_, "announce",
                                           SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                           SND_SEQ_PORT_TYPE_APPLICATION);
    if (in_ < 0 || announce_ < 0)
        return false;
    // Only what is read ever reaches the client: clock, active sensing and system exclusive
    // floods stay in the kernel.
    for (const auto type : {SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEOFF, SND_SEQ_EVENT_CONTROLLER,
                            SND_SEQ_EVENT_CLIENT_EXIT, SND_SEQ_EVENT_PORT_START,
                            SND_SEQ_EVENT_PORT_EXIT, SND_SEQ_EVENT_PORT_UNSUBSCRIBED})
        snd_seq_set_client_event_filter(seq_, type);
    if (snd_seq_connect_from(seq_, announce_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) <
        0)
        return false;
    pollfd pfd{};
    if (snd_seq_poll_descriptors(seq_, &pfd, 1, POLLIN) != 1)
        return false;
    fd_ = pfd.fd;
    forEachKeyboardSource(seq_, self_, [this](snd_seq_client_info_t*, snd_seq_port_info_t* port) {
        connect(*snd_seq_port_info_get_addr(port));
    });
    return true;
}

bool AlsaMidiInput::connect(const snd_seq_addr_t& source) {
    if (snd_seq_connect_from(seq_, in_, source.client, source.port) < 0 && errno != EBUSY)
        return false;
    connected_.insert(sourceOf(source.client, source.port));
    return true;
}

void AlsaMidiInput::portStarted(const snd_seq_addr_t& address) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq_, address.client, client) < 0 ||
        snd_seq_get_any_port_info(seq_, address.client, address.port, port) < 0 ||
        !isKeyboardSource(client, port, self_))
        return;
    if (connect(address) && tell_) {
        const OutputEntry entry = entryOf(client, port);
        tell_("VELMOR plays from the MIDI keyboard " + entry.name + " (" + entry.address + ")");
    }
}

bool AlsaMidiInput::take(const snd_seq_event_t& event, InputEvent& out) {
    out = InputEvent{};
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_CONTROLLER: {
        if (event.dest.port != in_)
            return false;
        const std::uint8_t channel = event.data.note.channel & 0x0F;
        if (event.type == SND_SEQ_EVENT_CONTROLLER) {
            if (event.data.control.param > 127 || event.data.control.value < 0 ||
                event.data.control.value > 127)
                return false;
            out.message = {static_cast<std::uint8_t>(0xB0 | (event.data.control.channel & 0x0F)),
                           static_cast<std::uint8_t>(event.data.control.param),
                           static_cast<std::uint8_t>(event.data.control.value), 3};
        } else {
            if (event.data.note.note > 127 || event.data.note.velocity > 127)
                return false;
            const std::uint8_t status = event.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80;
            out.message = {static_cast<std::uint8_t>(status | channel), event.data.note.note,
                           event.data.note.velocity, 3};
        }
        out.source = sourceOf(event.source.client, event.source.port);
        out.fromOutputDevice = event.source.client == outputClient_;
        return true;
    }
    case SND_SEQ_EVENT_PORT_START:
        portStarted(event.data.addr);
        return false;
    case SND_SEQ_EVENT_PORT_EXIT:
        out.kind = InputEvent::Kind::SourceGone;
        out.source = sourceOf(event.data.addr.client, event.data.addr.port);
        out.fromOutputDevice = event.data.addr.client == outputClient_;
        connected_.erase(out.source);
        return true;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        if (event.data.connect.dest.client != self_ || event.data.connect.dest.port != in_)
            return false;
        out.kind = InputEvent::Kind::SourceGone;
        out.source = sourceOf(event.data.connect.sender.client, event.data.connect.sender.port);
        out.fromOutputDevice = event.data.connect.sender.client == outputClient_;
        connected_.erase(out.source);
        return true;
    default:
        return false;
    }
}

std::size_t AlsaMidiInput::read(InputEvent* out, std::size_t max) {
    std::size_t count = 0;
    for (; count < max && !gone_.empty(); ++count) {
        out[count] = gone_.back();
        gone_.pop_back();
    }
    while (count < max) {
        // A client that exits takes its ports with it: each is a source gone.
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input(seq_, &event);
        if (result == -ENOSPC) // the kernel's queue overflowed: what is left still counts
            continue;
        if (result < 0 || !event)
            break;
        if (event->type == SND_SEQ_EVENT_CLIENT_EXIT) {
            const int client = event->data.addr.client;
            for (auto it = connected_.begin(); it != connected_.end();) {
                if (static_cast<int>(*it >> 8) != client) {
                    ++it;
                    continue;
                }
                InputEvent gone;
                gone.kind = InputEvent::Kind::SourceGone;
                gone.source = *it;
                gone.fromOutputDevice = client == outputClient_;
                if (count < max)
                    out[count++] = gone;
                else
                    gone_.push_back(gone);
                it = connected_.erase(it);
            }
            continue;
        }
        if (take(*event, out[count]))
            ++count;
    }
    return count;
}

snd_seq_t* openSequencer(int streams) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", streams, SND_SEQ_NONBLOCK) < 0)
        return nullptr;
    return seq;
}

} // namespace

std::unique_ptr<MidiInput> openAlsaMidiInput(const MidiInputSettings& settings) {
    snd_seq_t* seq = openSequencer(SND_SEQ_OPEN_DUPLEX);
    if (!seq)
        return nullptr;
    auto input = std::make_unique<AlsaMidiInput>(seq, settings);
    if (!input->start())
        return nullptr;
    return input;
}

std::optional<std::vector<OutputEntry>> listAlsaMidiSources() {
    snd_seq_t* seq = openSequencer(SND_SEQ_OPEN_OUTPUT);
    if (!seq)
        return std::nullopt;
    std::vector<OutputEntry> entries;
    forEachKeyboardSource(seq, snd_seq_client_id(seq),
                          [&](snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
                              entries.push_back(entryOf(client, port));
                          });
    snd_seq_close(seq);
    return entries;
}

} // namespace velmor
