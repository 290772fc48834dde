// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Measures the synthesizer module on a real sound card by hand, e.g. in the test guest on
// the loopback card (tests/synth/README-guest.md, run-in-guest.sh): loads the module as the
// program does, plays LA (note 69) a few times while recording the card's capture side, and
// prints what the output was given, the pitch, the time from each send to its sound and the
// underruns while the notes played.
//
//   velmor_synth_probe MODULE SOUNDFONT CAPTURE_DEVICE [NOTES]
#include "sound/builtin/SynthModule.h"
#include "tests/support/Tone.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
constexpr float kAudible = 1e-3f;

// Records a capture device in mono, and where its frames were in time.
class Recorder {
public:
    explicit Recorder(const char* device) {
        if (snd_pcm_open(&pcm_, device, SND_PCM_STREAM_CAPTURE, 0) < 0 ||
            // 16-bit, as dmix plays: a loopback card runs both of its sides in one format.
            snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1,
                               20000) < 0) {
            std::fprintf(stderr, "cannot record %s\n", device);
            std::exit(2);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Recorder() {
        running_ = false;
        thread_.join();
        snd_pcm_close(pcm_);
    }
    // The index of the frame being captured at `when`.
    double frameAt(Clock::time_point when) const {
        const std::lock_guard lock(mutex_);
        if (marks_.empty())
            return 0;
        // The mark nearest to `when`: the card's clock and the system's drift apart, and a
        // capture overrun loses frames.
        auto mark =
            std::lower_bound(marks_.begin(), marks_.end(), when,
                             [](const auto& m, Clock::time_point t) { return m.second < t; });
        if (mark == marks_.end())
            --mark;
        const auto& [frame, at] = *mark;
        return double(frame) + std::chrono::duration<double>(when - at).count() * kRate;
    }
    std::vector<float> samples() const {
        const std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    void run() {
        std::vector<std::int16_t> block(256 * 2);
        while (running_) {
            const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, block.data(), 256);
            const auto now = Clock::now();
            if (got < 0) {
                std::fprintf(stderr, "capture: %s\n", snd_strerror(static_cast<int>(got)));
                snd_pcm_recover(pcm_, static_cast<int>(got), 1);
                continue;
            }
            snd_pcm_sframes_t delay = 0;
            snd_pcm_delay(pcm_, &delay);
            const std::lock_guard lock(mutex_);
            for (snd_pcm_sframes_t i = 0; i < got; ++i)
                samples_.push_back(float(block[2 * i] + block[2 * i + 1]) / 65536.0f);
            marks_.emplace_back(samples_.size() + std::max<snd_pcm_sframes_t>(delay, 0), now);
        }
    }

    snd_pcm_t* pcm_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<std::size_t, Clock::time_point>> marks_;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: velmor_synth_probe MODULE SOUNDFONT CAPTURE [NOTES]\n");
        return 2;
    }
    const int notes = argc > 4 ? std::atoi(argv[4]) : 10;
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Entry = const VelmorSynthModule* (*)();
    const VelmorSynthModule& module = *reinterpret_cast<Entry>(dlsym(handle, VELMOR_SYNTH_ENTRY))();

    char why[256] = "";
    const auto opening = Clock::now();
    VelmorSynth* synth = module.open(argv[2], nullptr, nullptr, why, sizeof why);
    const auto opened = Clock::now();
    if (!synth) {
        std::printf("open failed: %s\n", why);
        return 1;
    }
    std::printf("open %.0f ms: %s\n", ms(opened - opening), module.describe(synth));
    // Once the output has set the card up: a loopback card gives its capture side the
    // format, rate and period sizes of its playback side.
    Recorder recorder(argv[3]);
    std::this_thread::sleep_for(500ms);

    std::vector<std::pair<double, Clock::time_point>> sends;
    const std::uint64_t underrunsBefore = module.underruns(synth);
    for (int i = 0; i < notes; ++i) {
        // A varying pause, so that sends fall anywhere within a period.
        std::this_thread::sleep_for(300ms + std::chrono::microseconds(i * 1700));
        const std::uint8_t on[] = {0x90, 69, 127};
        const auto now = Clock::now();
        module.send(synth, on, sizeof on);
        sends.emplace_back(0, now);
        std::this_thread::sleep_for(700ms);
        const std::uint8_t off[] = {0xB0, 120, 0};
        module.send(synth, off, sizeof off);
    }
    module.flush(synth);
    const std::uint64_t underruns = module.underruns(synth) - underrunsBefore;
    std::printf("described after playing: %s\n", module.describe(synth));
    std::this_thread::sleep_for(300ms);
    const auto closing = Clock::now();
    module.close(synth);
    std::printf("close %.1f ms\n", ms(Clock::now() - closing));

    const std::vector<float> audio = recorder.samples();
    std::printf("recorded %zu frames, level %.4f, first send at frame %.0f\n", audio.size(),
                velmor::test::rms(audio), recorder.frameAt(sends.front().second));
    if (const char* wav = std::getenv("VELMOR_PROBE_WAV"))
        velmor::test::writeWav(wav, audio, kRate);
    std::vector<double> latencies;
    std::optional<double> pitch;
    for (auto& [frame, at] : sends) {
        frame = recorder.frameAt(at);
        const auto start = velmor::test::onset(audio, kAudible, static_cast<std::size_t>(frame));
        if (!start || double(*start) - frame > 0.5 * kRate) {
            std::printf("a note was not heard\n");
            continue;
        }
        latencies.push_back((double(*start) - frame) * 1000.0 / kRate);
        if (!pitch && *start + kRate / 2 < audio.size())
            pitch = velmor::test::fundamental(
                std::span<const float>(audio).subspan(*start + kRate / 10, kRate * 3 / 10), kRate);
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("nothing heard\n");
        return 1;
    }
    std::printf("heard %zu of %d notes, pitch %.2f Hz; send to sound: median %.1f ms, "
                "min %.1f, max %.1f; underruns while playing %llu\n",
                latencies.size(), notes, pitch.value_or(0), latencies[latencies.size() / 2],
                latencies.front(), latencies.back(), static_cast<unsigned long long>(underruns));
    return 0;
}
