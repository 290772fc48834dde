// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/JackMidiInput.h"

#include "sound/EventRing.h"
#include "sound/KeptForGood.h"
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

// Every JACK source arrives merged in the one port: one source, for the notes it started.
constexpr SourceId kJackSource = 0;

// How long --list-outputs waits for the server's answer.
constexpr auto kListBound = 2000ms;
// How often the worker looks for a closing input when nothing else wakes it.
constexpr auto kWorkerLook = 200ms;

// One event of the port as it came, when it is short enough to be a channel message.
struct RawEvent {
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
    jack_port_t* port = nullptr;          // "in", set before the client is active
    jack_client_t* client = nullptr;      // the client "in" belongs to, set before it is active
    std::atomic<bool> closing{false};     // the input has gone: the worker ends
    std::atomic<bool> portsChanged{true}; // a port registered: look for new sources
    std::atomic<bool> sourceLost{false};  // something connected to "in" was cut off
    std::atomic<bool> serverGone{false};  // the server went: the client is dead
    std::mutex mutex;                     // for lines and the worker's wait
    std::condition_variable changed;
    std::vector<std::string> lines; // for the user, told on the window's thread
    bool ended = false;             // the worker is done with the client, under mutex
    std::condition_variable done;   // for `ended`
};

// Runs on libjack's process thread: touches the port, the ring and the descriptor only.
int process(jack_nframes_t frames, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    void* buffer = jack_port_get_buffer(shared.port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3)
            continue; // system exclusive: nothing of it is read
        RawEvent raw{static_cast<std::uint8_t>(event.size), {}};
        std::memcpy(raw.bytes, event.buffer, event.size);
        any = shared.ring.push(raw) || any;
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

void portConnected(jack_port_id_t, jack_port_id_t, int connected, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    if (connected)
        return;
    // Any link to "in" that goes (a keyboard unplugged, a program disconnected): the notes
    // it may have started end. JACK merges every source into the port, so all of them do.
    shared.sourceLost.store(true, std::memory_order_release);
    shared.signal();
}

std::string clientOf(const std::string& port) {
    return port.substr(0, port.find(':'));
}

// The device part of a port's first alias ("alsa_pcm:Piano/midi_capture_1": "alsa_pcm:Piano"),
// else of its name.
std::string deviceOf(jack_port_t* port) {
    const auto size = static_cast<std::size_t>(jack_port_name_size());
    std::vector<char> first(size), second(size);
    char* aliases[2] = {first.data(), second.data()};
    const std::string alias =
        jack_port_get_aliases(port, aliases) > 0 ? aliases[0] : jack_port_name(port);
    const auto slash = alias.rfind('/');
    return slash == std::string::npos ? clientOf(alias) : alias.substr(0, slash);
}

// Whether `source` is a port of the device VELMOR plays to: its notes would come back to it.
bool ofOutputDevice(jack_client_t* client, jack_port_t* source, const std::string& output) {
    if (output.empty())
        return false;
    jack_port_t* out = jack_port_by_name(client, output.c_str());
    if (!out)
        return false;
    if (clientOf(jack_port_name(source)) == clientOf(output) && clientOf(output) != "system")
        return true;
    return deviceOf(source) == deviceOf(out);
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

// Connects every capture port a player would mean that is not yet connected; each new one
// after the first look is told.
void connectSources(jack_client_t* client, Shared& shared, bool tell) {
    for (const std::string& name : capturePorts(client)) {
        jack_port_t* source = jack_port_by_name(client, name.c_str());
        if (!source || jack_port_connected_to(shared.port, name.c_str()) ||
            ofOutputDevice(client, source, shared.outputAddress))
            continue;
        if (jack_connect(client, name.c_str(), jack_port_name(shared.port)) == 0 && tell)
            shared.say("VELMOR plays from the MIDI keyboard " + name);
    }
}

jack_client_t* openInputClient() {
    return openClient(kOpenBound, kJackInputClient);
}

void serverGone(jack_status_t, const char*, void* arg) {
    auto& shared = *static_cast<Shared*>(arg);
    shared.serverGone.store(true, std::memory_order_release);
    // The notes the keyboards started end: nothing can reach VELMOR to end them.
    shared.sourceLost.store(true, std::memory_order_release);
    shared.signal();
    shared.changed.notify_one();
}

// An active client with "in" registered and the callbacks set; null when no server answers.
jack_client_t* openInput(Shared& shared) {
    jack_client_t* client = openInputClient();
    if (!client)
        return nullptr;
    shared.client = client;
    shared.port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!shared.port || jack_set_process_callback(client, process, &shared) != 0 ||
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
        if (max > 0 && shared_->sourceLost.exchange(false, std::memory_order_acq_rel)) {
            out[count].kind = InputEvent::Kind::SourceGone;
            out[count].source = kJackSource;
            ++count;
            stream_.reset();
        }
        // An event of three data bytes under a running status of two-byte messages is three.
        while (count + 3 <= max) {
            const RawEvent* raw = shared_->ring.front();
            if (!raw)
                break;
            for (std::uint8_t i = 0; i < raw->size; ++i) {
                MidiMessage message;
                if (stream_.feed(raw->bytes[i], message))
                    out[count++] = {InputEvent::Kind::Message, kJackSource, message, false};
            }
            shared_->ring.pop();
        }
        // More than `max` waiting: the descriptor stays readable for the rest.
        if (shared_->ring.front())
            shared_->signal();
        return count;
    }

    void setTell(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

private:
    std::shared_ptr<Shared> shared_;
    std::function<void(const std::string&)> tell_;
    MidiStream stream_; // one stream: JACK merges every source into the port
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
