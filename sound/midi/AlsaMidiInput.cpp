// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/AlsaMidiInput.h"

#include "sound/MidiSources.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "VELMOR";
// The kernel's queue of events waiting for VELMOR, as large as it may be (the default holds
// 200): a burst a keyboard plays while the window is busy fits.
constexpr long kInputPool = 2000;
constexpr const char* kOverflowWhy = "the sequencer's input queue overflowed";

// An ALSA client and port as one source number.
SourceId sourceOf(int client, int port) {
    return static_cast<SourceId>((client << 8) | (port & 0xFF));
}
int clientOfSource(SourceId id) {
    return static_cast<int>(id >> 8);
}
std::string addressOf(int client, int port) {
    return std::to_string(client) + ":" + std::to_string(port);
}

SourcePort portOf(snd_seq_client_info_t* client, snd_seq_port_info_t* port, int self) {
    const snd_seq_addr_t* addr = snd_seq_port_info_get_addr(port);
    const unsigned caps = snd_seq_port_info_get_capability(port);
    const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    SourcePort source;
    source.client = snd_seq_client_info_get_name(client);
    source.name = source.client + ":" + snd_seq_port_info_get_name(port);
    source.address = addressOf(addr->client, addr->port);
    source.system = addr->client == SND_SEQ_CLIENT_SYSTEM;
    source.self = addr->client == self;
    source.offers = (caps & wanted) == wanted && (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
    return source;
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
            if (const SourcePort source = portOf(client, port, self); isKeyboardSource(source))
                each(source, *snd_seq_port_info_get_addr(port));
    }
}

// The real-time messages passed on, by the sequencer's event type.
std::uint8_t realTimeStatus(snd_seq_event_type_t type) {
    switch (type) {
    case SND_SEQ_EVENT_START:
        return 0xFA;
    case SND_SEQ_EVENT_CONTINUE:
        return 0xFB;
    case SND_SEQ_EVENT_STOP:
        return 0xFC;
    case SND_SEQ_EVENT_SENSING:
        return 0xFE;
    default:
        return 0;
    }
}

class AlsaMidiInput final : public MidiInput {
public:
    AlsaMidiInput(snd_seq_t* seq, const MidiInputSettings& settings)
        : seq_(seq), tell_(settings.tell), outputAddress_(settings.outputAddress) {}
    ~AlsaMidiInput() override {
        snd_seq_close(seq_);
        for (const int fd : {poll_, more_})
            if (fd >= 0)
                ::close(fd);
    }
    AlsaMidiInput(const AlsaMidiInput&) = delete;
    AlsaMidiInput& operator=(const AlsaMidiInput&) = delete;

    bool start();
    int descriptor() const override { return poll_; }
    std::size_t read(InputEvent* out, std::size_t max) override;

private:
    // Where the events of one read() go: `out` while it has room, then the events kept for
    // the next read, which come first there.
    struct Sink {
        InputEvent* out;
        std::size_t max;
        std::size_t count = 0;
    };
    void put(Sink& sink, const InputEvent& event);
    // Connects a source to "in"; true when it now sends to VELMOR.
    bool connect(const SourcePort& source, const snd_seq_addr_t& address);
    // A port that appeared: connected when a player would mean it, with a line saying so.
    void portStarted(const snd_seq_addr_t& address);
    void take(const snd_seq_event_t& event, Sink& sink);
    void gone(SourceId id, Sink& sink);
    // The kernel dropped what waited: every known source's notes end.
    void overflowed(Sink& sink);
    bool ofOutput(SourceId id) const;
    // When an event reached "in", by the stamp the queue put on it.
    Clock::time_point timeOf(const snd_seq_event_t& event) const;
    void wake() const;

    snd_seq_t* seq_;
    std::function<void(const std::string&)> tell_;
    std::string outputAddress_;
    int self_ = -1;
    int in_ = -1;       // "in": what keyboards and other programs send to
    int announce_ = -1; // hidden: the sequencer's announcements of clients and ports
    int queue_ = -1;    // the real-time queue that stamps what reaches "in"
    int poll_ = -1;     // epoll: the sequencer's descriptor and more_
    int more_ = -1;     // eventfd: readable while the library holds events not yet read
    SourceBook book_;
    LossBursts losses_;
    std::deque<InputEvent> kept_; // events the last read() had no room for
    // The queue's zero on the steady clock, taken again at every read().
    Clock::time_point queueZero_{};
};

bool AlsaMidiInput::start() {
    self_ = snd_seq_client_id(seq_);
    if (self_ < 0 || snd_seq_set_client_name(seq_, kClientName) < 0)
        return false;
    snd_seq_set_client_pool_input(seq_, kInputPool); // else the kernel's default
    queue_ = snd_seq_alloc_named_queue(seq_, kClientName);
    if (queue_ < 0)
        return false;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, "in");
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, queue_);
    if (snd_seq_create_port(seq_, info) < 0)
        return false;
    in_ = snd_seq_port_info_get_port(info);
    announce_ = snd_seq_create_simple_port(seq_, "announce",
                                           SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                           SND_SEQ_PORT_TYPE_APPLICATION);
    if (announce_ < 0)
        return false;
    // Only what is read ever reaches the client: clock and system exclusive floods stay in
    // the kernel.
    for (const auto type :
         {SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEOFF, SND_SEQ_EVENT_CONTROLLER,
          SND_SEQ_EVENT_START, SND_SEQ_EVENT_CONTINUE, SND_SEQ_EVENT_STOP, SND_SEQ_EVENT_SENSING,
          SND_SEQ_EVENT_CLIENT_EXIT, SND_SEQ_EVENT_PORT_START, SND_SEQ_EVENT_PORT_EXIT,
          SND_SEQ_EVENT_PORT_UNSUBSCRIBED})
        snd_seq_set_client_event_filter(seq_, type);
    if (snd_seq_connect_from(seq_, announce_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) <
        0)
        return false;
    if (snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0)
        return false;
    pollfd pfd{};
    if (snd_seq_poll_descriptors(seq_, &pfd, 1, POLLIN) != 1)
        return false;
    poll_ = ::epoll_create1(EPOLL_CLOEXEC);
    more_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (poll_ < 0 || more_ < 0)
        return false;
    for (const int fd : {pfd.fd, more_}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        if (::epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &watch) != 0)
            return false;
    }
    forEachKeyboardSource(seq_, self_,
                          [this](const SourcePort& source, const snd_seq_addr_t& address) {
                              connect(source, address);
                          });
    return true;
}

bool AlsaMidiInput::connect(const SourcePort& source, const snd_seq_addr_t& address) {
    if (snd_seq_connect_from(seq_, in_, address.client, address.port) < 0 && errno != EBUSY)
        return false;
    book_.connected(sourceOf(address.client, address.port), address.client, source.name);
    return true;
}

void AlsaMidiInput::portStarted(const snd_seq_addr_t& address) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq_, address.client, client) < 0 ||
        snd_seq_get_any_port_info(seq_, address.client, address.port, port) < 0)
        return;
    const SourcePort source = portOf(client, port, self_);
    if (isKeyboardSource(source) && connect(source, address) && tell_)
        tell_(pluggedInLine(source));
}

bool AlsaMidiInput::ofOutput(SourceId id) const {
    return isOutputPort(addressOf(clientOfSource(id), static_cast<int>(id & 0xFF)), outputAddress_);
}

Clock::time_point AlsaMidiInput::timeOf(const snd_seq_event_t& event) const {
    if (event.queue != queue_ || (event.flags & SND_SEQ_TIME_STAMP_MASK) != SND_SEQ_TIME_STAMP_REAL)
        return Clock::now();
    return queueZero_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::seconds(event.time.time.tv_sec) +
                            std::chrono::nanoseconds(event.time.time.tv_nsec));
}

void AlsaMidiInput::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(more_, &one, sizeof one);
}

void AlsaMidiInput::put(Sink& sink, const InputEvent& event) {
    if (sink.count < sink.max)
        sink.out[sink.count++] = event;
    else
        kept_.push_back(event);
}

void AlsaMidiInput::gone(SourceId id, Sink& sink) {
    InputEvent event;
    event.kind = InputEvent::Kind::SourceGone;
    event.source = id;
    event.fromOutputDevice = ofOutput(id);
    event.time = Clock::now();
    put(sink, event);
}

void AlsaMidiInput::overflowed(Sink& sink) {
    // The kernel emptied VELMOR's queue: whose events were lost cannot be known.
    const std::vector<SourceId> ids = book_.all();
    const auto now = Clock::now();
    std::vector<std::string> names;
    for (const SourceId id : ids) {
        InputEvent event;
        event.kind = InputEvent::Kind::Overflow;
        event.source = id;
        event.fromOutputDevice = ofOutput(id);
        event.time = now;
        put(sink, event);
        names.push_back(
            book_.nameOf(id, addressOf(clientOfSource(id), static_cast<int>(id & 0xFF))));
    }
    if (!ids.empty() && losses_.lost(now) && tell_)
        tell_(lostLine(names, kOverflowWhy));
}

void AlsaMidiInput::take(const snd_seq_event_t& event, Sink& sink) {
    InputEvent out;
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_CONTROLLER:
    case SND_SEQ_EVENT_START:
    case SND_SEQ_EVENT_CONTINUE:
    case SND_SEQ_EVENT_STOP:
    case SND_SEQ_EVENT_SENSING: {
        if (event.dest.port != in_)
            return;
        if (event.type == SND_SEQ_EVENT_CONTROLLER) {
            if (event.data.control.param > 127 || event.data.control.value < 0 ||
                event.data.control.value > 127)
                return;
            out.message = {static_cast<std::uint8_t>(0xB0 | (event.data.control.channel & 0x0F)),
                           static_cast<std::uint8_t>(event.data.control.param),
                           static_cast<std::uint8_t>(event.data.control.value), 3};
        } else if (const std::uint8_t realTime = realTimeStatus(event.type)) {
            out.message = {realTime, 0, 0, 1};
        } else {
            if (event.data.note.note > 127 || event.data.note.velocity > 127)
                return;
            const std::uint8_t status = event.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80;
            out.message = {static_cast<std::uint8_t>(status | (event.data.note.channel & 0x0F)),
                           event.data.note.note, event.data.note.velocity, 3};
        }
        out.source = sourceOf(event.source.client, event.source.port);
        out.fromOutputDevice = ofOutput(out.source);
        out.time = timeOf(event);
        // A program sending straight to "in" without a link is known from its first message,
        // so that its notes end when it goes.
        book_.heard(out.source, event.source.client);
        put(sink, out);
        return;
    }
    case SND_SEQ_EVENT_PORT_START:
        portStarted(event.data.addr);
        return;
    case SND_SEQ_EVENT_PORT_EXIT:
        if (const SourceId id = sourceOf(event.data.addr.client, event.data.addr.port);
            book_.portGone(id))
            gone(id, sink);
        return;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: {
        const SourceId id =
            sourceOf(event.data.connect.sender.client, event.data.connect.sender.port);
        const bool toOurInput =
            event.data.connect.dest.client == self_ && event.data.connect.dest.port == in_;
        if (book_.linkCut(id, toOurInput))
            gone(id, sink);
        return;
    }
    case SND_SEQ_EVENT_CLIENT_EXIT:
        // A client that exits takes its ports with it: each is a source gone.
        for (const SourceId id : book_.clientGone(event.data.addr.client))
            gone(id, sink);
        return;
    default:
        return;
    }
}

std::size_t AlsaMidiInput::read(InputEvent* out, std::size_t max) {
    std::uint64_t woken = 0;
    [[maybe_unused]] const ssize_t got = ::read(more_, &woken, sizeof woken);
    Sink sink{out, max};
    while (sink.count < max && !kept_.empty()) {
        out[sink.count++] = kept_.front();
        kept_.pop_front();
    }
    // The queue's clock against the steady clock, now: what its stamps mean.
    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    if (snd_seq_get_queue_status(seq_, queue_, status) >= 0) {
        const snd_seq_real_time_t* now = snd_seq_queue_status_get_real_time(status);
        queueZero_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::seconds(now->tv_sec) +
                                        std::chrono::nanoseconds(now->tv_nsec));
    }
    while (sink.count < max && kept_.empty()) {
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input(seq_, &event);
        if (result == -ENOSPC) { // the kernel's queue overflowed; what comes after still counts
            overflowed(sink);
            continue;
        }
        if (result < 0 || !event)
            break;
        take(*event, sink);
    }
    // Stopped at `max`: what the library has already taken from the kernel leaves the
    // sequencer's descriptor quiet, so the input's own says there is more.
    if (!kept_.empty() || snd_seq_event_input_pending(seq_, 0) > 0)
        wake();
    return sink.count;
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
                          [&](const SourcePort& source, const snd_seq_addr_t&) {
                              entries.push_back({"alsa-seq", source.address, source.name});
                          });
    snd_seq_close(seq);
    return entries;
}

} // namespace velmor
