// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/PipeWireOutput.h"
#include "sound/builtin/synth/RealTime.h"

#include "sound/builtin/SoundServers.h"

#include "sound/builtin/synth/Renderer.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace velmor::synth {

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
// The quantum asked for: 128 frames (2.7 ms), so that a key sounds within some 5 ms (the
// sink holds about one quantum more). Rendering a period of a few piano voices takes a
// fraction of it on a desktop's processor; only a software-emulated machine missed cycles
// at 128 and 256 frames, and none at 512. PipeWire may run a larger quantum (its own
// minimum, or a virtual machine's), never a smaller one for this stream.
constexpr const char* kLatency = "128/48000";
// What the user is told when the daemon went away (a desktop's PipeWire is restarted).
constexpr const char* kStopped = "PipeWire stopped";
// How long the stream may take to be linked and start: the session manager links it.
constexpr std::int64_t kStartTimeoutNs = 5'000'000'000;
// How long the daemon may take to answer a first round trip: a socket that accepts (the
// kernel's backlog) says nothing of a daemon stopped or stuck. A running daemon answers in
// milliseconds, also on a loaded machine; 2 s, as a JACK server's open, so that a daemon that
// does not answer is said within 3 s of the start, while the window shows.
constexpr std::int64_t kAnswerTimeoutNs = 2'000'000'000;

// The client configuration PipeWire's own players use: client.conf plus module-rt, which
// makes the data thread (where the stream's process callback runs) real-time, by
// sched_setscheduler where the rlimits allow it, else through RTKit on the system bus, and
// leaves it as it was where neither does. Plain client.conf loads no such module: its
// threads stay SCHED_OTHER. A PipeWire without this file (newer ones fold module-rt into
// client.conf) gets the default configuration.
constexpr const char* kRealtimeConfig = "client-rt.conf";

pw_context* newContext(pw_loop* loop) {
    if (pw_context* context = pw_context_new(
            loop, pw_properties_new(PW_KEY_CONFIG_NAME, kRealtimeConfig, nullptr), 0))
        return context;
    return pw_context_new(loop, nullptr, 0);
}

// A thread's scheduling as the benchmark reads it: "SCHED_FIFO 88", "SCHED_OTHER nice 0 (no
// real time here: ...)", the reason module-rt could not make it real-time after the policy.
std::string schedulingOf(int policy, int priority, int nice) {
    switch (policy) {
    case SCHED_FIFO:
        return "SCHED_FIFO " + std::to_string(priority);
    case SCHED_RR:
        return "SCHED_RR " + std::to_string(priority);
    case SCHED_OTHER:
        return "SCHED_OTHER nice " + std::to_string(nice) + " (" + realTimeRefusal(true) + ")";
    case SCHED_BATCH:
        return "SCHED_BATCH nice " + std::to_string(nice);
    case SCHED_IDLE:
        return "SCHED_IDLE";
    default:
        return "policy " + std::to_string(policy);
    }
}

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

class PipeWireOutput final : public Output {
public:
    PipeWireOutput() = default;
    ~PipeWireOutput() override { release(); }
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    bool connect(std::string& why);
    double sampleRate() const override { return kRate; }
    bool start(Renderer& renderer, std::string& why) override;
    bool alive() const override { return !failed_.load(std::memory_order_acquire); }
    std::string lostReason() const override {
        if (alive())
            return {};
        // The stream's end is told before the connection's when the daemon goes: its socket
        // settles which it was.
        if (!sound::pipeWireListens())
            return kStopped;
        const std::lock_guard lock(reasonMutex_);
        return reason_;
    }
    bool stop() override {
        release();
        return true;
    }
    std::string describe() const override {
        const std::uint64_t quantum = quantum_.load(std::memory_order_acquire);
        return "pipewire quantum " + (quantum ? std::to_string(quantum) : std::string("?")) + "/" +
               std::to_string(graphRate_.load(std::memory_order_relaxed)) + " (asked " + kLatency +
               "), delay to the device " + std::to_string(delay_.load(std::memory_order_relaxed)) +
               " frames, " +
               (quantum ? schedulingOf(policy_.load(std::memory_order_relaxed),
                                       priority_.load(std::memory_order_relaxed),
                                       nice_.load(std::memory_order_relaxed))
                        : std::string("thread ?"));
    }
    std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }
    std::optional<std::uint64_t> cycles() const override {
        return cycles_.load(std::memory_order_acquire);
    }

private:
    // The loop's thread, for these and onCoreError.
    static void onStateChanged(void* self, pw_stream_state, pw_stream_state state,
                               const char* error) {
        auto* output = static_cast<PipeWireOutput*>(self);
        if (state == PW_STREAM_STATE_ERROR)
            output->fail("PipeWire ended the playback stream" +
                         (error && *error ? " (" + std::string(error) + ")" : std::string()));
        if (state == PW_STREAM_STATE_UNCONNECTED)
            output->fail("PipeWire disconnected the playback stream");
        if (state == PW_STREAM_STATE_STREAMING)
            output->streaming_ = true;
        pw_thread_loop_signal(output->loop_, false);
    }
    static void onIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t) {
        if (id == SPA_IO_Position)
            static_cast<PipeWireOutput*>(self)->position_.store(static_cast<spa_io_position*>(area),
                                                                std::memory_order_release);
    }
    static void onProcess(void* self) { static_cast<PipeWireOutput*>(self)->process(); }
    // The daemon's answer to connect()'s round trip.
    static void onCoreDone(void* self, std::uint32_t id, int seq) {
        auto* output = static_cast<PipeWireOutput*>(self);
        if (id == PW_ID_CORE && seq == output->syncSeq_) {
            output->answered_ = true;
            pw_thread_loop_signal(output->loop_, false);
        }
    }
    // An error on the core object is the connection's: -EPIPE when the daemon went away.
    static void onCoreError(void* self, std::uint32_t id, int, int res, const char* message) {
        auto* output = static_cast<PipeWireOutput*>(self);
        if (id != PW_ID_CORE)
            return;
        if (res == -EPIPE)
            output->fail(kStopped, true);
        else
            output->fail("PipeWire failed" +
                         (message && *message ? " (" + std::string(message) + ")" : std::string()));
        pw_thread_loop_signal(output->loop_, false);
    }
    // The first reason given is the one told, but for the daemon gone, which the stream's
    // end may have come before.
    void fail(const std::string& reason, bool overrides = false) {
        {
            const std::lock_guard lock(reasonMutex_);
            if (reason_.empty() || overrides)
                reason_ = reason;
        }
        failed_.store(true, std::memory_order_release);
    }

    // The realtime thread: the buffer, the renderer and the atomics only.
    void process();
    void noteClock();
    void noteScheduling();
    void release();

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    pw_core_events coreEvents_{};
    pw_stream_events streamEvents_{};
    Renderer* renderer_ = nullptr;
    bool streaming_ = false; // under the loop's lock
    bool answered_ = false;  // the daemon answered the round trip, under the loop's lock
    int syncSeq_ = -1;       // the round trip's sequence number, under the loop's lock
    std::atomic<bool> failed_{false};
    mutable std::mutex reasonMutex_; // the loop's thread and the supervisor's, never the audio's
    std::string reason_;             // why failed_, under reasonMutex_
    std::atomic<spa_io_position*> position_{nullptr};
    std::atomic<std::uint64_t> quantum_{0};
    std::atomic<std::uint32_t> graphRate_{kRate};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::int64_t> delay_{0};
    std::atomic<std::uint64_t> cycles_{0}; // buffers rendered
    // The data thread's scheduling, as it was in the first cycle.
    std::atomic<int> policy_{SCHED_OTHER};
    std::atomic<int> priority_{0};
    std::atomic<int> nice_{0};
    // The realtime thread's own: where the graph's clock was at the last cycle.
    std::uint64_t lastPosition_ = 0;
    std::uint64_t lastDuration_ = 0;
    bool schedulingNoted_ = false;
};

bool PipeWireOutput::connect(std::string& why) {
    initPipeWire();
    loop_ = pw_thread_loop_new("velmor-synth", nullptr);
    if (!loop_) {
        why = "PipeWire's thread could not be started";
        return false;
    }
    context_ = newContext(pw_thread_loop_get_loop(loop_));
    if (!context_ || pw_thread_loop_start(loop_) != 0) {
        why = "PipeWire could not be set up";
        return false;
    }
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
        coreEvents_.version = PW_VERSION_CORE_EVENTS;
        coreEvents_.error = onCoreError;
        coreEvents_.done = onCoreDone;
        pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
        syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
        timespec deadline{};
        pw_thread_loop_get_time(loop_, &deadline, kAnswerTimeoutNs);
        while (!answered_ && alive())
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0)
                break;
    }
    const bool answered = core_ && answered_ && alive();
    pw_thread_loop_unlock(loop_);
    if (!answered) {
        why = "PipeWire does not answer";
        return false;
    }
    return true;
}

bool PipeWireOutput::start(Renderer& renderer, std::string& why) {
    renderer_ = &renderer;
    pw_thread_loop_lock(loop_);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "VELMOR", PW_KEY_NODE_NAME, "VELMOR", PW_KEY_NODE_DESCRIPTION, "VELMOR",
        PW_KEY_NODE_LATENCY, kLatency, nullptr);
    stream_ = pw_stream_new(core_, "VELMOR", props);
    if (!stream_) {
        pw_thread_loop_unlock(loop_);
        why = "PipeWire refused the playback stream";
        return false;
    }
    streamEvents_.version = PW_VERSION_STREAM_EVENTS;
    streamEvents_.state_changed = onStateChanged;
    streamEvents_.io_changed = onIoChanged;
    streamEvents_.process = onProcess;
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) != 0) {
        pw_thread_loop_unlock(loop_);
        why = "PipeWire refused to connect the playback stream";
        return false;
    }
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, kStartTimeoutNs);
    while (!streaming_ && alive())
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0)
            break;
    const bool streaming = streaming_ && alive();
    pw_thread_loop_unlock(loop_);
    // Streaming, and then a first cycle: the sound runs and the quantum is known.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kStartTimeoutNs);
    while (streaming && alive() && cycles_.load(std::memory_order_acquire) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool started = streaming && alive() && cycles_.load(std::memory_order_acquire) > 0;
    if (!started)
        why = alive() ? "PipeWire did not start the playback stream within 5 s"
                      : "PipeWire closed the playback stream";
    return started;
}

void PipeWireOutput::process() {
    if (!schedulingNoted_) {
        noteScheduling();
        schedulingNoted_ = true;
    }
    noteClock();
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    if (!data.data) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    std::uint64_t frames = data.maxsize / kFrameBytes;
    if (buffer->requested != 0 && buffer->requested < frames)
        frames = buffer->requested;
    auto* samples = static_cast<float*>(data.data);
    renderer_->render(static_cast<std::uint32_t>(frames), samples, samples + 1, kChannels,
                      Renderer::atOnce,
                      Renderer::lateBefore(static_cast<std::uint32_t>(frames),
                                           graphRate_.load(std::memory_order_relaxed)));
    data.chunk->offset = 0;
    data.chunk->stride = kFrameBytes;
    data.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(stream_, buffer);
    renderer_->handedOver();
    cycles_.fetch_add(1, std::memory_order_release);
}

void PipeWireOutput::noteScheduling() {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return;
    policy_.store(policy & ~SCHED_RESET_ON_FORK, std::memory_order_relaxed);
    priority_.store(param.sched_priority, std::memory_order_relaxed);
    nice_.store(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())),
                std::memory_order_relaxed);
}

void PipeWireOutput::noteClock() {
    const spa_io_position* position = position_.load(std::memory_order_acquire);
    if (!position)
        return;
    const spa_io_clock& clock = position->clock;
    // The graph's clock moves by one quantum a cycle; further, and cycles went unplayed.
    if (lastDuration_ != 0 && clock.position > lastPosition_ + lastDuration_)
        underruns_.fetch_add(1, std::memory_order_relaxed);
    lastPosition_ = clock.position;
    lastDuration_ = clock.duration;
    // Released after the scheduling: describe() reads that once it sees a quantum.
    quantum_.store(clock.duration, std::memory_order_release);
    // What the sink and the filters before it hold back, as PipeWire reckons it.
    pw_time time{};
    if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0)
        delay_.store(time.delay, std::memory_order_relaxed);
    graphRate_.store(clock.rate.denom, std::memory_order_relaxed);
}

void PipeWireOutput::release() {
    if (loop_)
        pw_thread_loop_lock(loop_);
    if (stream_) {
        // Local work and a message to the server; neither waits for it, so a dead server
        // does not hold it up.
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (core_) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (loop_)
        pw_thread_loop_unlock(loop_);
    if (loop_)
        pw_thread_loop_stop(loop_);
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
}

} // namespace

std::unique_ptr<Output> openPipeWireOutput(std::string& why) {
    if (!sound::pipeWireListens()) {
        why = "no PipeWire";
        return nullptr;
    }
    auto output = std::make_unique<PipeWireOutput>();
    if (!output->connect(why))
        return nullptr;
    return output;
}

} // namespace velmor::synth
