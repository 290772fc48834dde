// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/AlsaOutput.h"
#include "sound/builtin/synth/RealTime.h"

#include "sound/builtin/synth/AlsaRecovery.h"
#include "sound/builtin/synth/Renderer.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace velmor::synth {

namespace {

constexpr const char* kDevice = "default";
constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
// Asked for; dmix grants its own period (1024 frames on a stock configuration) and a buffer
// of whole periods. The buffer is kept at two periods of it, the fewest that play without
// gaps: the latency is what sits in the buffer.
constexpr snd_pcm_uframes_t kPeriodFrames = 256;
constexpr unsigned kPeriods = 2;
// Bound on each wait for room, so that stop() ends the thread within it.
constexpr int kWaitMs = 100;
// Between two tries of a resume: kResumeTries of them make the whole wait.
constexpr auto kResumePause = std::chrono::milliseconds(10);
// The writer thread's real-time priority, where the system allows it: a little below the 88
// that PipeWire gives its data loop (and JACK setups often use), so that a sound server's cycle,
// which every program on it waits for, comes first; above every ordinary thread and the
// kernel's threaded interrupts (50), so that the next period is rendered in time on a busy
// machine. A lower limit (RLIMIT_RTPRIO) is taken as it stands: real time at a lower priority
// is still far better than none.
constexpr int kPriority = 80;

// Real time for `thread` where allowed: the priority it got, 0 when it stays as it was.
int makeRealTime(pthread_t thread) {
    int priority = kPriority;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0 && limit.rlim_cur < static_cast<rlim_t>(priority))
        priority = static_cast<int>(limit.rlim_cur);
    sched_param param{};
    param.sched_priority = priority;
    return ::pthread_setschedparam(thread, SCHED_FIFO, &param) == 0 ? priority : 0;
}

// Why the output was lost, for the user.
const char* lossReason(Recovery outcome) {
    switch (outcome) {
    case Recovery::gone:
        return "ALSA's default device went away";
    case Recovery::notResumed:
        return "ALSA's default device did not resume";
    default:
        return "ALSA's default device stopped playing";
    }
}

class AlsaOutput final : public Output {
public:
    explicit AlsaOutput(snd_pcm_t* pcm) : pcm_(pcm), device_(*this) {}
    ~AlsaOutput() override { stop(); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool configure(std::string& why);
    double sampleRate() const override { return rate_; }
    bool start(Renderer& renderer, std::string& why) override;
    bool alive() const override { return lost_.load(std::memory_order_acquire) == nullptr; }
    std::string lostReason() const override {
        const char* reason = lost_.load(std::memory_order_acquire);
        return reason ? reason : "";
    }
    bool stop() override;
    // E.g. "alsa default period 1024 x 2 @ 48000 Hz, SCHED_FIFO 80": the writer thread's
    // policy last, SCHED_OTHER and why where real time is not allowed.
    std::string describe() const override {
        return "alsa " + std::string(kDevice) + " period " + std::to_string(period_) + " x " +
               std::to_string(buffer_ / std::max<snd_pcm_uframes_t>(period_, 1)) + " @ " +
               std::to_string(rate_) + " Hz, " +
               (priority_ > 0 ? "SCHED_FIFO " + std::to_string(priority_)
                              : "SCHED_OTHER (" + realTimeRefusal(false) + ")");
    }
    std::uint64_t underruns() const override { return xruns_.load(std::memory_order_relaxed); }
    std::optional<std::uint64_t> cycles() const override {
        return periods_.load(std::memory_order_acquire);
    }

private:
    // The stream as recoverPcm sees it, stopping the wait for a resume with the output.
    class Device final : public PcmControl {
    public:
        explicit Device(AlsaOutput& output) : output_(output) {}
        int resume() override { return snd_pcm_resume(output_.pcm_); }
        int prepare() override { return snd_pcm_prepare(output_.pcm_); }
        snd_pcm_state_t state() override { return snd_pcm_state(output_.pcm_); }
        bool pauseBeforeRetry() override {
            std::this_thread::sleep_for(kResumePause);
            return output_.running_.load(std::memory_order_acquire);
        }

    private:
        AlsaOutput& output_;
    };

    // The output's own thread: renders a period whenever there is room for one.
    void run();
    // Back to playing after an underrun or a suspend; false when the thread is to end, the
    // output lost (with its reason) or stopping.
    bool recover(int error);

    snd_pcm_t* pcm_;
    Device device_;
    Renderer* renderer_ = nullptr;
    unsigned rate_ = kRate;
    snd_pcm_uframes_t period_ = 0;
    snd_pcm_uframes_t buffer_ = 0;
    int priority_ = 0; // the writer thread's SCHED_FIFO priority, 0 without real time
    std::thread thread_;
    std::atomic<bool> running_{false};
    // Why the device was lost, one of lossReason's; null while it plays.
    std::atomic<const char*> lost_{nullptr};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> periods_{0}; // written whole
};

bool AlsaOutput::configure(std::string& why) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm_, hw);
    period_ = kPeriodFrames;
    int dir = 0;
    if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw, kChannels) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate_, &dir) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period_, &dir) < 0) {
        why = "ALSA's default device cannot play 32-bit float stereo";
        return false;
    }
    buffer_ = period_ * kPeriods;
    snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer_);
    if (snd_pcm_hw_params(pcm_, hw) < 0) {
        why = "ALSA's default device refused its settings";
        return false;
    }
    snd_pcm_hw_params_get_period_size(hw, &period_, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_);
    snd_pcm_hw_params_get_rate(hw, &rate_, &dir);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm_, sw);
    // Woken when a period fits; playing once the buffer is full, so the first period does
    // not run dry while the second is rendered.
    snd_pcm_sw_params_set_avail_min(pcm_, sw, period_);
    snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer_);
    if (snd_pcm_sw_params(pcm_, sw) < 0) {
        why = "ALSA's default device refused its settings";
        return false;
    }
    return true;
}

bool AlsaOutput::start(Renderer& renderer, std::string& why) {
    renderer_ = &renderer;
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running_.store(false, std::memory_order_release);
        why = "no thread for ALSA's output";
        return false;
    }
    // Named for the thread lists of top, ps and the benchmark.
    ::pthread_setname_np(thread_.native_handle(), "velmor-alsa");
    priority_ = makeRealTime(thread_.native_handle());
    return true;
}

bool AlsaOutput::recover(int error) {
    const Recovered recovered = recoverPcm(device_, error);
    if (recovered.underrun)
        xruns_.fetch_add(1, std::memory_order_relaxed);
    if (recovered.outcome == Recovery::playing)
        return true;
    if (recovered.outcome != Recovery::stopped)
        lost_.store(lossReason(recovered.outcome), std::memory_order_release);
    return false;
}

void AlsaOutput::run() {
    // Every period allocated here, before the first one plays.
    std::vector<float> block(period_ * kChannels);
    while (running_.load(std::memory_order_acquire)) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
        // More room than the buffer holds is no room at all: dmix's pointers on a device that
        // went away. Taken for room, it would have this thread render without a pause.
        if (room < 0 || static_cast<snd_pcm_uframes_t>(room) > buffer_) {
            if (!recover(room < 0 ? static_cast<int>(room) : -EIO))
                return;
            continue;
        }
        if (static_cast<snd_pcm_uframes_t>(room) < period_) {
            // In the stream's state other than running (a fresh start), wait returns at once.
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) {
                const int woke = snd_pcm_wait(pcm_, kWaitMs);
                if (woke < 0 && !recover(woke))
                    return;
                continue;
            }
        }
        renderer_->render(static_cast<std::uint32_t>(period_), block.data(), block.data() + 1,
                          kChannels, Renderer::atOnce,
                          Renderer::lateBefore(static_cast<std::uint32_t>(period_), rate_));
        snd_pcm_uframes_t written = 0;
        while (written < period_ && running_.load(std::memory_order_acquire)) {
            const snd_pcm_sframes_t wrote =
                snd_pcm_writei(pcm_, block.data() + written * kChannels, period_ - written);
            if (wrote == -EAGAIN) {
                const int woke = snd_pcm_wait(pcm_, kWaitMs);
                if (woke < 0 && !recover(woke))
                    return;
                continue;
            }
            if (wrote < 0) {
                if (!recover(static_cast<int>(wrote)))
                    return;
                continue;
            }
            written += static_cast<snd_pcm_uframes_t>(wrote);
        }
        renderer_->handedOver();
        if (written == period_)
            periods_.fetch_add(1, std::memory_order_release);
    }
}

bool AlsaOutput::stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    return true;
}

} // namespace

std::unique_ptr<Output> openAlsaOutput(std::string& why) {
    // alsa-lib's own lines for its developers, which would come each time the device is looked
    // for again, the program has silenced (sound/QuietLibraries.h).
    snd_pcm_t* pcm = nullptr;
    // Not waiting for a device another program holds; writes then wait with a bound.
    if (snd_pcm_open(&pcm, kDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        why = "ALSA's default device does not open";
        return nullptr;
    }
    auto output = std::make_unique<AlsaOutput>(pcm);
    if (!output->configure(why))
        return nullptr;
    return output;
}

} // namespace velmor::synth
