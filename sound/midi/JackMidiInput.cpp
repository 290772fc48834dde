// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/JackMidiInput.h"

#include "sound/EventRing.h"
#include "sound/KeptForGood.h"
#include "sound/MidiSources.h"
#include "sound/jack/ClientTurn.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmor {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// JACK merges every source linked to a port into it: a port is one source. "in" takes the
// keyboards and other programs; "from-output" the device VELMOR plays to, whose notes are
// read but not sent back to it (registered only when there is an output to tell apart).
constexpr SourceId kInSource = 0;
constexpr SourceId kOutputSource = 1;
constexpr std::size_t kPorts = 2;
constexpr const char* kPortNames[kPorts] = {"in", "from-output"};
constexpr const char* kRingWhy = "its ring was full while the window was busy";

// How long --list-outputs waits for the server's answer.
constexpr auto kListBound = 2000ms;
// How often the worker looks for a closing input when nothing else wakes it.
constexpr auto kWorkerLook = 200ms;

// One item from the process callback to the window's thread, in the order things happened on
// the port: an event short enough to be a channel message, or a link of the port that went
// (after every event it carried), or events that found no room.
struct RawEvent {
    enum Kind : std::uint8_t { Midi, Gone, Lost };
    std::uint64_t usecs; // when it reached the port, in microseconds of the steady clock
    Kind kind;
    std::uint8_t port; // kInSource or kOutputSource
    std::uint8_t size;
    std::uint8_t bytes[3];
};

// What the input, its worker thread and libjack's threads share. The worker and the callbacks
// hold it while the client is open; it goes with the last of them, also when the worker is
// left behind inside a server that does not answer.
struct Shared {
    Shared() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Shared() {
        if (wake >= 0)
            ::close(wake);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }
    void say(std::string line) {
        {
            const std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
        signal();
    }

    const int wake; // readable while something waits for the window's thread
    std::string outputAddress;
    // From the process callback to the window's thread: room for a keyboard's fastest
    // playing for as long as the window may be busy.
    EventRing<RawEvent, 8192> ring;
    jack_port_t* ports[kPorts] = {}; // set before the client is active; [1] may stay null
    jack_client_t* client = nullptr; // the client they belong to, set before it is active
    // A link to ports[p] went (set by libjack's notification thread). The process callback
    // queues its Gone one cycle later: the cycle under way when the server cut it may still
    // carry what the source sent.
    std::atomic<bool> cut[kPorts] = {};
    // The process callback's own: a cut seen, queued at the next cycle; events lost, their
    // Lost queued as soon as the ring has room (nothing of the port is queued before it).
    bool cutSeen[kPorts] = {};
    bool lost[kPorts] = {};
    std::atomic<bool> closing{false};     // the input has gone: the worker ends
    std::atomic<bool> portsChanged{true}; // a port registered: look for new sources
    std::atomic<bool> serverGone{false};  // the server went: the client is dead
    std::mutex mutex;                     // for lines and the worker's wait
    std::condition_variable changed;
    std::vector<std::string> lines; // for the user, told on the window's thread
    bool ended = false;             // the worker is done with the client, under mutex
    std::condition_variable done;   // for `ended`
};

// Runs on libjack's process thread: touches the ports, the ring and the descriptor only;
// allocates nothing.
int process(jack_nframes_t frames, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    bool any = false;
    // An event is dated by its frame, jack_frames_to_time() of it, on JACK's clock. That clock
    // need not be the steady clock (on this machine's jack2 it stood a quarter of a second off
    // it, and a raw clock drifts), so the two are read side by side once a cycle and the
    // frame's time moved onto the steady clock. Neither read asks the server.
    const auto steadyNow =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count();
    const auto toSteady = steadyNow - static_cast<std::int64_t>(jack_get_time());
    const auto now = static_cast<std::uint64_t>(steadyNow);
    const jack_nframes_t start = jack_last_frame_time(shared.client);
    for (std::uint8_t p = 0; p < kPorts; ++p) {
        if (!shared.ports[p])
            continue;
        if (shared.cutSeen[p] && shared.ring.push({now, RawEvent::Gone, p, 0, {}})) {
            shared.cutSeen[p] = false;
            any = true;
        }
        if (shared.lost[p] && shared.ring.push({now, RawEvent::Lost, p, 0, {}})) {
            shared.lost[p] = false;
            any = true;
        }
        void* buffer = jack_port_get_buffer(shared.ports[p], frames);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count && !shared.lost[p]; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3)
                continue; // system exclusive: nothing of it is read
            RawEvent raw{static_cast<std::uint64_t>(static_cast<std::int64_t>(jack_frames_to_time(
                                                        shared.client, start + event.time)) +
                                                    toSteady),
                         RawEvent::Midi,
                         p,
                         static_cast<std::uint8_t>(event.size),
                         {}};
            std::memcpy(raw.bytes, event.buffer, event.size);
            if (shared.ring.push(raw))
                any = true;
            else
                shared.lost[p] = true;
        }
        if (shared.cut[p].exchange(false, std::memory_order_acq_rel))
            shared.cutSeen[p] = true;
    }
    if (any)
        shared.signal();
    return 0;
}

void portRegistered(jack_port_id_t id, int registered, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    if (!registered)
        return;
    // Only a keyboard's port is worth a look, which asks the server: the ports of other
    // programs (another copy's, a synthesizer's) wake nothing. The port's flags and type are
    // read from the graph libjack keeps in this process, without a request.
    jack_port_t* port = jack_port_by_id(shared.client, id);
    const int wanted = JackPortIsOutput | JackPortIsPhysical;
    if (!port || (jack_port_flags(port) & wanted) != wanted ||
        std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0)
        return;
    shared.portsChanged.store(true, std::memory_order_release);
    shared.changed.notify_one();
}

void portConnected(jack_port_id_t a, jack_port_id_t b, int connected, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    if (connected)
        return;
    // Only a link to VELMOR's own input ends a source (a keyboard unplugged, a program
    // disconnected): a patchbay cutting a link between two other programs changes nothing.
    // JACK merges every source into the port, so the notes of all of them end.
    for (const jack_port_id_t id : {a, b}) {
        jack_port_t* port = jack_port_by_id(shared.client, id);
        for (std::size_t p = 0; p < kPorts; ++p)
            if (port && port == shared.ports[p])
                shared.cut[p].store(true, std::memory_order_release);
    }
}

std::string clientOf(const std::string& port) {
    return port.substr(0, port.find(':'));
}

// The name a port's device gives it, as isOutputPort() compares them: its first alias
// ("alsa_pcm:Piano/midi_capture_1"), which numbers the device's own ports, else its name.
std::string deviceOf(jack_port_t* port) {
    const auto size = static_cast<std::size_t>(jack_port_name_size());
    std::vector<char> first(size), second(size);
    char* aliases[2] = {first.data(), second.data()};
    return jack_port_get_aliases(port, aliases) > 0 ? aliases[0] : jack_port_name(port);
}

// The physical MIDI capture ports, in the server's order.
std::vector<std::string> capturePorts(jack_client_t* client) {
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                            JackPortIsOutput | JackPortIsPhysical)) {
        for (const char** port = ports; *port; ++port)
            names.emplace_back(*port);
        jack_free(ports);
    }
    return names;
}

SourcePort sourcePortOf(const std::string& name) {
    SourcePort source;
    source.client = clientOf(name);
    source.name = source.address = name;
    source.offers = true; // a physical MIDI capture port
    return source;
}

// Connects every capture port a player would mean that is not yet connected: the output's
// own device to "from-output", the others to "in"; each new one after the first look is told.
void connectSources(jack_client_t* client, Shared& shared, bool tell) {
    jack_port_t* output = shared.outputAddress.empty()
                              ? nullptr
                              : jack_port_by_name(client, shared.outputAddress.c_str());
    const std::string outputDevice = output ? deviceOf(output) : std::string();
    for (const std::string& name : capturePorts(client)) {
        const SourcePort source = sourcePortOf(name);
        jack_port_t* port = jack_port_by_name(client, name.c_str());
        if (!port || !isKeyboardSource(source))
            continue;
        jack_port_t* to = shared.ports[kInSource];
        if (isOutputPort(deviceOf(port), outputDevice) && shared.ports[kOutputSource])
            to = shared.ports[kOutputSource];
        if (jack_port_connected_to(to, name.c_str()))
            continue;
        if (jack_connect(client, name.c_str(), jack_port_name(to)) == 0 && tell)
            shared.say(pluggedInLine(source));
    }
}

jack_client_t* openInputClient() {
    return openClient(kOpenBound, kJackInputClient);
}

void serverGone(jack_status_t, const char*, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    // The notes the keyboards started end: nothing can reach VELMOR to end them.
    shared.serverGone.store(true, std::memory_order_release);
    shared.signal();
    shared.changed.notify_one();
}

// An active client with its ports registered and the callbacks set; null when no server
// answers.
jack_client_t* openInput(Shared& shared) {
    jack_client_t* client = openInputClient();
    if (!client)
        return nullptr;
    shared.client = client;
    const std::size_t ports = shared.outputAddress.empty() ? 1 : kPorts;
    for (std::size_t p = 0; p < ports; ++p)
        shared.ports[p] =
            jack_port_register(client, kPortNames[p], JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!shared.ports[kInSource] || (ports == kPorts && !shared.ports[kOutputSource]) ||
        jack_set_process_callback(client, process, &shared) != 0 ||
        jack_set_port_registration_callback(client, portRegistered, &shared) != 0 ||
        jack_set_port_connect_callback(client, portConnected, &shared) != 0) {
        closeClient(client);
        return nullptr;
    }
    jack_on_info_shutdown(client, serverGone, &shared);
    if (jack_activate(client) != 0) {
        closeClient(client);
        return nullptr;
    }
    return client;
}

// The worker: opens the client and keeps the sources connected. When the input goes (the
// program ends) it closes the client, deactivated first, waiting at most kCloseBound for the
// server: a live server is left nothing to find dead, which would hold up its every cycle
// until its client time-out; one that does not answer keeps the close on a thread left behind.
void run(const std::shared_ptr<Shared>& shared) {
    jack_client_t* client = openInput(*shared);
    const auto ended = [&] {
        {
            const std::lock_guard lock(shared->mutex);
            shared->ended = true;
        }
        shared->done.notify_all();
    };
    if (!client) {
        ended();
        return; // no server at start: the input is not JACK's
    }
    // libjack's threads may call the client's callbacks until the process ends.
    keepForGood(shared);
    bool first = true;
    std::unique_lock lock(shared->mutex);
    while (!shared->closing.load(std::memory_order_acquire)) {
        // The server went: the notes the keyboards started have ended (serverGone), and the
        // input stays without a client. The client is closed at once, before any other
        // client of the process opens again (libjack crashes closing a client of a server
        // that went once another has tried a new open): libjack keeps one table of client
        // semaphores per process, indexed by a client's number on its server, and the entry
        // of a client never closed stays tied to the server that went, so that a client of
        // the process opened on the next server under that number never runs its cycles, and
        // holds up all the server's others.
        if (shared->serverGone.load(std::memory_order_acquire)) {
            lock.unlock();
            closeClientWithin(client, false, kCloseBound);
            ended();
            return;
        }
        if (shared->portsChanged.exchange(false, std::memory_order_acq_rel)) {
            lock.unlock();
            connectSources(client, *shared, !first);
            first = false;
            lock.lock();
        }
        shared->changed.wait_for(lock, kWorkerLook, [&] {
            return shared->closing.load(std::memory_order_acquire) ||
                   shared->portsChanged.load(std::memory_order_acquire) ||
                   shared->serverGone.load(std::memory_order_acquire);
        });
    }
    lock.unlock();
    closeClientWithin(client, true, kCloseBound);
    ended();
}

class JackMidiInput final : public MidiInput {
public:
    explicit JackMidiInput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~JackMidiInput() override {
        std::unique_lock lock(shared_->mutex);
        shared_->closing.store(true, std::memory_order_release);
        shared_->changed.notify_one();
        // The worker's close, bounded in itself; an open still under way is not waited for.
        shared_->done.wait_for(lock, kCloseBound + kWorkerLook, [&] { return shared_->ended; });
    }
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    int descriptor() const override { return shared_->wake; }

    std::size_t read(InputEvent* out, std::size_t max) override {
        std::uint64_t woken = 0;
        [[maybe_unused]] const ssize_t got = ::read(shared_->wake, &woken, sizeof woken);
        std::vector<std::string> lines;
        {
            const std::lock_guard lock(shared_->mutex);
            lines.swap(shared_->lines);
        }
        if (tell_)
            for (const std::string& line : lines)
                tell_(line);

        std::size_t count = 0;
        // An event of three data bytes under a running status of two-byte messages is three.
        while (count + 3 <= max) {
            const RawEvent* raw = shared_->ring.front();
            if (!raw)
                break;
            const SourceId source = raw->port;
            const Clock::time_point time{std::chrono::microseconds(raw->usecs)};
            InputEvent event{InputEvent::Kind::Message, source, {}, source == kOutputSource, time};
            if (raw->kind == RawEvent::Midi) {
                for (std::uint8_t i = 0; i < raw->size; ++i)
                    if (streams_[source].feed(raw->bytes[i], event.message))
                        out[count++] = event;
            } else {
                event.kind = raw->kind == RawEvent::Gone ? InputEvent::Kind::SourceGone
                                                         : InputEvent::Kind::Overflow;
                streams_[source].reset();
                out[count++] = event;
                if (raw->kind == RawEvent::Lost && losses_.lost(time) && tell_)
                    tell_(lostLine(linksOf(source), kRingWhy));
            }
            shared_->ring.pop();
        }
        // The server went: after everything it delivered, every source of it ends, once.
        if (!shared_->ring.front() && !ended_ &&
            shared_->serverGone.load(std::memory_order_acquire) && count + kPorts <= max) {
            ended_ = true;
            for (SourceId source = 0; source < kPorts; ++source) {
                out[count++] = {InputEvent::Kind::SourceGone,
                                source,
                                {},
                                source == kOutputSource,
                                Clock::now()};
                streams_[source].reset();
            }
        }
        // More than `max` waiting: the descriptor stays readable for the rest.
        if (shared_->ring.front() ||
            (!ended_ && shared_->serverGone.load(std::memory_order_acquire)))
            shared_->signal();
        return count;
    }

    void setTell(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

private:
    // What is linked to the port of `source`, as the user knows the ports; the port itself
    // when nothing is. libjack reads its own copy of the graph for this, without a request.
    std::vector<std::string> linksOf(SourceId source) const {
        std::vector<std::string> names;
        jack_port_t* port = shared_->ports[source];
        if (!port || shared_->serverGone.load(std::memory_order_acquire))
            return {kJackInputClient + std::string(":") + kPortNames[source]};
        if (const char** links = jack_port_get_connections(port)) {
            for (const char** link = links; *link; ++link)
                names.emplace_back(*link);
            jack_free(links);
        }
        if (names.empty())
            names.emplace_back(jack_port_name(port));
        return names;
    }

    std::shared_ptr<Shared> shared_;
    std::function<void(const std::string&)> tell_;
    MidiStream streams_[kPorts]; // one for each port: JACK merges its sources into it
    LossBursts losses_;
    bool ended_ = false; // the server's going has been delivered
};

} // namespace

std::unique_ptr<MidiInput> openJackMidiInput(const MidiInputSettings& settings) {
    auto shared = std::make_shared<Shared>();
    if (shared->wake < 0)
        return nullptr;
    shared->outputAddress = settings.outputAddress;
    auto input = std::make_unique<JackMidiInput>(shared);
    input->setTell(settings.tell);
    std::thread([shared] { run(shared); }).detach();
    return input;
}

std::optional<std::vector<OutputEntry>> listJackMidiSources() {
    // A server that does not answer counts as none: the listing runs on a thread that is left
    // behind after the deadline, owning all it touches.
    struct Listing {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::vector<OutputEntry>> entries;
    };
    auto listing = std::make_shared<Listing>();
    std::thread([listing] {
        std::optional<std::vector<OutputEntry>> entries;
        if (jack_client_t* client = openInputClient()) {
            entries.emplace();
            for (const std::string& name : capturePorts(client))
                if (isKeyboardSource(sourcePortOf(name)))
                    entries->push_back({"jack", name, name});
            closeClient(client);
        }
        const std::lock_guard lock(listing->mutex);
        listing->entries = std::move(entries);
        listing->finished = true;
        listing->done.notify_one();
    }).detach();
    std::unique_lock lock(listing->mutex);
    if (!listing->done.wait_for(lock, kListBound, [&] { return listing->finished; }))
        return std::nullopt;
    return std::move(listing->entries);
}

} // namespace velmor
