// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/JackOutput.h"

#include "sound/LeftBehind.h"
#include "sound/builtin/synth/Renderer.h"
#include "sound/jack/ClientTurn.h"
#include "sound/jack/EventPlacement.h"
#include "sound/jack/Stall.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace velmor::synth {

namespace {

// The ports, the activation and the connections to the sound card: a few requests to the
// server, milliseconds when it answers.
constexpr auto kStartLimit = std::chrono::milliseconds(1500);

class JackOutput final : public Output {
public:
    explicit JackOutput(jack_client_t* client) : client_(client) {
        rate_ = jack_get_sample_rate(client_);
        periodFrames_ = jack_get_buffer_size(client_);
    }

    double sampleRate() const override { return rate_; }
    bool start(Renderer& renderer, std::string& why) override;
    std::uint32_t stamp() const override {
        // The server's state is read only while it is known to live.
        return alive() ? jack_frame_time(client_) : 0;
    }
    bool alive() const override { return alive_.load(std::memory_order_acquire); }
    std::string lostReason() const override {
        return dropped_.load(std::memory_order_acquire) ? "the JACK server dropped VELMOR"
                                                        : "the JACK server stopped";
    }
    std::string startNotice() const override { return unconnected_; }
    bool stop() override;
    std::string describe() const override {
        return "jack " + std::to_string(periodFrames_.load(std::memory_order_relaxed)) +
               " frames x 2 @ " + std::to_string(rate_) + " Hz";
    }
    std::uint64_t underruns() const override { return xruns_.load(std::memory_order_relaxed); }
    std::optional<std::uint64_t> cycles() const override {
        return cycles_.load(std::memory_order_acquire);
    }

private:
    static int processThunk(jack_nframes_t frames, void* self) {
        return static_cast<JackOutput*>(self)->process(frames);
    }
    static int xrunThunk(void* self) {
        static_cast<JackOutput*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static int bufferSizeThunk(jack_nframes_t frames, void* self) {
        static_cast<JackOutput*>(self)->periodFrames_.store(frames, std::memory_order_relaxed);
        return 0;
    }
    static void shutdownThunk(jack_status_t status, const char*, void* self) {
        auto* output = static_cast<JackOutput*>(self);
        // A zombie: the server runs on but dropped the client (too late for its cycles).
        output->dropped_.store((status & JackClientZombie) != 0, std::memory_order_release);
        output->alive_.store(false, std::memory_order_release);
    }

    // libjack's process thread: the ports, the renderer and the atomics only.
    int process(jack_nframes_t frames);
    // On a thread that start() may leave behind: the ports, the callbacks, the connections.
    bool setUp(std::string& why);
    void connectToPlayback();

    jack_client_t* client_;
    jack_port_t* ports_[2] = {};
    Renderer* renderer_ = nullptr;
    unsigned rate_ = 0;
    bool active_ = false;
    bool leftBehind_ = false; // start() gave up on setUp(), which may still run
    std::atomic<bool> alive_{true};
    std::atomic<bool> dropped_{false};
    std::string unconnected_; // startNotice(), set by start()
    std::atomic<jack_nframes_t> periodFrames_{0};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> cycles_{0};
};

bool JackOutput::start(Renderer& renderer, std::string& why) {
    renderer_ = &renderer;
    // A server that stops answering now keeps the thread, and this object for good (stop()).
    auto done = std::make_shared<std::string>();
    auto ok = std::make_shared<std::atomic<bool>>(false);
    if (!finishesWithin(kStartLimit, [this, done, ok] { ok->store(setUp(*done)); })) {
        leftBehind_ = true;
        why = "the JACK server does not answer";
        return false;
    }
    why = *done;
    return ok->load();
}

bool JackOutput::setUp(std::string& why) {
    ports_[0] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!ports_[0] || !ports_[1]) {
        why = "the JACK server refused the synthesizer's audio ports";
        return false;
    }
    jack_set_xrun_callback(client_, xrunThunk, this);
    jack_set_buffer_size_callback(client_, bufferSizeThunk, this);
    jack_on_info_shutdown(client_, shutdownThunk, this);
    if (jack_set_process_callback(client_, processThunk, this) != 0 ||
        jack_activate(client_) != 0) {
        why = "the JACK server did not run the synthesizer's client";
        return false;
    }
    active_ = true;
    connectToPlayback();
    return true;
}

void JackOutput::connectToPlayback() {
    const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    const auto unconnected = [this](const std::string& why) {
        unconnected_ = "VELMOR plays through JACK but nothing connects it to a sound card: " + why +
                       "; connect " + jack_get_client_name(client_) +
                       ":out_1 and out_2 with a patchbay";
    };
    if (!playback || !playback[0]) {
        unconnected("the server has no playback ports");
        if (playback)
            jack_free(playback);
        return;
    }
    // Left and right to the first two; a single playback port takes both.
    const int count = playback[1] ? 2 : 1;
    std::string failed;
    for (int channel = 0; channel < 2; ++channel) {
        const char* to = playback[channel % count];
        const int result = jack_connect(client_, jack_port_name(ports_[channel]), to);
        if (result != 0 && result != EEXIST)
            failed += (failed.empty() ? "" : ", ") + std::string(to);
    }
    jack_free(playback);
    if (!failed.empty())
        unconnected("the server did not connect it to " + failed);
}

int JackOutput::process(jack_nframes_t frames) {
    auto* left = static_cast<float*>(jack_port_get_buffer(ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(ports_[1], frames));
    const jack_nframes_t cycleStart = jack_last_frame_time(client_);
    // One period after it was sent: the sender's moment within the period no longer matters.
    renderer_->render(
        frames, left, right, 1,
        [&](const SynthEvent& event, std::uint32_t notBefore) {
            return placeJackEvent(event.stamp, frames, cycleStart, frames, notBefore);
        },
        Renderer::lateBefore(frames, rate_));
    renderer_->handedOver();
    cycles_.fetch_add(1, std::memory_order_release);
    return 0;
}

bool JackOutput::stop() {
    if (leftBehind_)
        return false;
    if (!client_)
        return true;
    if (!closeUnlessStalled(client_, active_, cycles_, alive_,
                            stallBound(periodFrames_.load(std::memory_order_relaxed), rate_)))
        return false;
    client_ = nullptr;
    return true;
}

} // namespace

std::unique_ptr<Output> openJackOutput(std::string& why) {
    jack_client_t* client = openClient();
    if (!client) {
        why = serverHangs() ? "the JACK server does not answer" : "no JACK server";
        return nullptr;
    }
    return std::make_unique<JackOutput>(client);
}

} // namespace velmor::synth
