// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/JackMidiBackend.h"

#include "sound/EventRing.h"
#include "sound/KeptForGood.h"
#include "sound/LeftBehind.h"
#include "sound/jack/ClientTurn.h"
#include "sound/jack/EventPlacement.h"
#include "sound/jack/Stall.h"
#include "sound/midi/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

// One queued message and the frame time at which it was sent.
struct QueuedEvent {
    std::uint32_t sendFrame;
    std::uint8_t size;
    std::uint8_t bytes[3];
};
static_assert(sizeof(QueuedEvent) == 8);

// Room for 65536 queued events (512 KiB): far more than a burst of typing or clicking can
// queue within the few periods the server takes.
using Ring = EventRing<QueuedEvent, 65536>;
constexpr std::uint64_t kRingEvents = Ring::capacity();

// At most this many events go out in one cycle; a burst beyond it is spread over the
// following cycles. Receivers size their queues for playing, not for floods (jack_midi_dump
// holds 127 events until its reader thread runs), and 32 a period at 256 frames and 48 kHz
// is still six times what a MIDI cable carries.
constexpr std::uint64_t kMaxEventsPerCycle = 32;

// Bounds for the waits on the calling thread. A server that has stalled (JackStall.h): every
// wait then gives up. A flush waits while the queue drains, at the longest kFlushLimit.
constexpr auto kFlushLimit = std::chrono::milliseconds(3000);
// A new connection shows within a cycle on JACK; a sound server that emulates JACK (PipeWire)
// sets the link up in its own time, longer on a busy machine. The open waits this long for it.
constexpr auto kConnectLimit = std::chrono::milliseconds(2000);
// The port, its activation and the connection, the wait for it included.
constexpr auto kSetUpLimit = kConnectLimit + std::chrono::milliseconds(1000);
constexpr auto kPollStep = std::chrono::microseconds(500);
// Cycles to let pass after the last event left the queue: the cycle that wrote it has then
// been processed by every client downstream, the peer included.
constexpr std::uint64_t kSettleCycles = 3;

// The client that listed the ports, kept for the open that usually follows: opening a client
// takes tens of milliseconds. It is not active, so the server never waits for it.
class SpareClient {
public:
    // Keeps `client`, closing the one kept before.
    void keep(jack_client_t* client) {
        jack_client_t* old = nullptr;
        {
            const std::lock_guard lock(mutex_);
            old = std::exchange(client_, client);
        }
        if (old)
            closeClient(old);
    }
    // The kept client, or a new one when there is none.
    jack_client_t* take() {
        {
            const std::lock_guard lock(mutex_);
            if (client_)
                return std::exchange(client_, nullptr);
        }
        return openClient();
    }

private:
    std::mutex mutex_;
    jack_client_t* client_ = nullptr;
};

SpareClient& spareClient() {
    static auto* const spare = new SpareClient; // used until the process ends
    return *spare;
}

// One client with one MIDI output port, and the queue from the sending thread to the process
// callback.
class JackClient {
public:
    JackClient() = default;
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;
    ~JackClient() = default; // only after close() returned true

    bool open(const std::string& destination);
    // On a thread that open() may leave behind: the port, the callbacks, the connection.
    bool setUp(const std::string& destination);
    void send(const MidiMessage& message);
    void flush();
    // Closes the client. False when a stalled server keeps it: then libjack may still call
    // into this object, which must stay alive for good.
    bool close();

private:
    static int processThunk(jack_nframes_t frames, void* self) {
        return static_cast<JackClient*>(self)->process(frames);
    }
    static void shutdownThunk(jack_status_t, const char*, void* self) {
        static_cast<JackClient*>(self)->alive_.store(false, std::memory_order_release);
    }

    // On the sending thread, once the shutdown notice came: closes the client at once, before
    // the user's servers start and end (another of the same name, anyone's); libjack crashes
    // closing it later. True when the server is gone.
    bool closeIfGone();
    // Runs on libjack's process thread: touches only the queue, the port and the atomics.
    int process(jack_nframes_t frames);
    bool waitForRoom(std::uint64_t queued);
    // Polls `done` until it holds; false once the server is gone or the deadline has passed.
    template <class Pred> bool waitFor(Pred done, Clock::time_point deadline) const;

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
    bool leftBehind_ = false; // open() gave up on setUp(), which may still run
    Clock::duration stallBound_ = kMinStall;

    // Cleared by libjack's shutdown notice: the server is gone, nothing can be sent.
    std::atomic<bool> alive_{true};
    // From the sender to the process callback; its counts are the events queued and those
    // handed to the port.
    Ring ring_;
    std::atomic<std::uint64_t> cycles_{0};
    // The process callback hands nothing to the port before cycles_ reaches this.
    std::atomic<std::uint64_t> holdUntil_{0};
    // Value of cycles_ when a wait for room last ran out; no further wait until it moves.
    std::uint64_t stalledAt_ = std::numeric_limits<std::uint64_t>::max();
    // Events queued at the last flush: a second flush with nothing new sent returns at once.
    std::uint64_t flushed_ = 0;
};

bool JackClient::open(const std::string& destination) {
    client_ = spareClient().take();
    if (!client_)
        return false;
    // A server that stops answering now keeps the thread, and this object for good (close()).
    auto ready = std::make_shared<std::atomic<bool>>(false);
    if (!finishesWithin(kSetUpLimit,
                        [this, destination, ready] { ready->store(setUp(destination)); })) {
        leftBehind_ = true;
        return false;
    }
    return ready->load();
}

bool JackClient::setUp(const std::string& destination) {
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port_)
        return false;
    if (jack_set_process_callback(client_, processThunk, this) != 0)
        return false;
    jack_on_info_shutdown(client_, shutdownThunk, this);
    if (jack_activate(client_) != 0)
        return false;
    active_ = true;
    stallBound_ = stallBound(jack_get_buffer_size(client_), jack_get_sample_rate(client_));
    if (jack_connect(client_, jack_port_name(port_), destination.c_str()) != 0)
        return false;
    // Until the connection shows, a flush would take the port for unconnected and not wait.
    if (!waitFor([&] { return jack_port_connected(port_) > 0; },
                 Clock::now() + std::max<Clock::duration>(stallBound_, kConnectLimit)))
        return false;
    // PipeWire reports the link once this end of it is set up; the peer's end may still miss
    // what the next cycles carry (a first note lost, seen on a loaded machine). What is sent
    // meanwhile waits in the queue, rather than the open for the cycles to pass.
    holdUntil_.store(cycles_.load(std::memory_order_acquire) + kSettleCycles,
                     std::memory_order_release);
    return true;
}

bool JackClient::close() {
    if (leftBehind_)
        return false;
    if (!client_)
        return true;
    if (!closeUnlessStalled(client_, active_, cycles_, alive_, stallBound_))
        return false;
    client_ = nullptr;
    return true;
}

template <class Pred> bool JackClient::waitFor(Pred done, Clock::time_point deadline) const {
    for (;;) {
        // The server's state is read only while it is known to live.
        if (!alive_.load(std::memory_order_acquire))
            return false;
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool JackClient::waitForRoom(std::uint64_t queued) {
    const std::uint64_t cycles = cycles_.load(std::memory_order_acquire);
    if (cycles == stalledAt_)
        return false;
    const bool room =
        waitFor([&] { return queued - ring_.popped() < kRingEvents; }, Clock::now() + stallBound_);
    if (!room)
        stalledAt_ = cycles_.load(std::memory_order_acquire);
    return room;
}

bool JackClient::closeIfGone() {
    if (alive_.load(std::memory_order_acquire))
        return false;
    if (client_) {
        // Its callbacks no longer run: the server is gone.
        closeClient(client_);
        client_ = nullptr;
    }
    return true;
}

void JackClient::send(const MidiMessage& message) {
    if (closeIfGone() || message.size == 0 || message.size > 3)
        return;
    QueuedEvent event{jack_frame_time(client_), message.size, {}};
    const auto bytes = message.bytes();
    std::memcpy(event.bytes, bytes.data(), message.size);

    const std::uint64_t queued = ring_.pushed();
    if (queued - ring_.popped() >= kRingEvents && !waitForRoom(queued))
        return;
    ring_.push(event);
}

void JackClient::flush() {
    if (closeIfGone())
        return;
    const std::uint64_t target = ring_.pushed();
    if (target == flushed_)
        return;
    flushed_ = target;
    // Wait while the queue drains; stop when it no longer moves (a server that stopped
    // cycling), and when nothing could reach anyone anyway (the peer went away).
    const auto limit = Clock::now() + kFlushLimit;
    std::uint64_t seen = ring_.popped();
    auto stall = Clock::now() + stallBound_;
    while (seen < target) {
        if (!alive_.load(std::memory_order_acquire) || jack_port_connected(port_) <= 0 ||
            Clock::now() >= std::min(stall, limit))
            return;
        std::this_thread::sleep_for(kPollStep);
        if (const std::uint64_t now = ring_.popped(); now != seen) {
            seen = now;
            stall = Clock::now() + stallBound_;
        }
    }
    const std::uint64_t cycles = cycles_.load(std::memory_order_acquire);
    waitFor([&] { return cycles_.load(std::memory_order_acquire) >= cycles + kSettleCycles; },
            std::min(limit, Clock::now() + stallBound_));
}

int JackClient::process(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(client_);

    const bool held =
        cycles_.load(std::memory_order_relaxed) < holdUntil_.load(std::memory_order_acquire);
    std::uint32_t notBefore = 0;
    bool wroteAny = false;
    for (std::uint64_t handed = 0; !held && handed < kMaxEventsPerCycle; ++handed) {
        const QueuedEvent* event = ring_.front();
        if (!event)
            break;
        const JackEventPlacement placement =
            placeJackEvent(event->sendFrame, frames, cycleStart, frames, notBefore);
        if (!placement.due)
            break;
        if (jack_midi_event_write(buffer, placement.offset, event->bytes, event->size) != 0) {
            // The port's buffer is full: the rest waits for the next cycle. An event that
            // does not fit even an empty buffer never will, and is dropped.
            if (wroteAny)
                break;
        } else {
            wroteAny = true;
            notBefore = placement.offset;
        }
        ring_.pop();
    }
    cycles_.fetch_add(1, std::memory_order_release);
    return 0;
}

// The open port as a MidiBackend: closes the client when it goes.
class JackMidiOutput final : public MidiBackend {
public:
    explicit JackMidiOutput(std::unique_ptr<JackClient> client) : client_(std::move(client)) {}
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;
    ~JackMidiOutput() override {
        if (!client_->close())
            keepForGood(std::move(client_));
    }

    void send(const MidiMessage& message) override { client_->send(message); }
    void flush() override { client_->flush(); }

private:
    std::unique_ptr<JackClient> client_;
};

} // namespace

PortList listJackMidiDestinations() {
    jack_client_t* client = openClient();
    if (!client)
        return std::nullopt;
    std::vector<std::string> names;
    if (const char** ports =
            jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** port = ports; *port; ++port)
            // VELMOR's own MIDI input, of this copy or another, is no output to play to.
            if (!std::string_view(*port).starts_with(kJackInputClient))
                names.emplace_back(*port);
        jack_free(ports);
    }
    if (names.empty())
        closeClient(client);
    else
        spareClient().keep(client);
    return names;
}

std::unique_ptr<MidiBackend> openJackMidiDestination(const std::string& destination) {
    auto client = std::make_unique<JackClient>();
    if (client->open(destination))
        return std::make_unique<JackMidiOutput>(std::move(client));
    if (!client->close())
        keepForGood(std::move(client));
    return nullptr;
}

} // namespace velmor
