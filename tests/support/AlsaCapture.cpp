// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/AlsaCapture.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace velmor::test {

AlsaCapture::AlsaCapture(const std::string& device, unsigned rate, unsigned channels)
    : rate_(rate), channels_(channels) {
    if (snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_CAPTURE, 0) < 0) {
        failure_ = "cannot open " + device;
        pcm_ = nullptr;
        return;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm_, hw);
    snd_pcm_uframes_t period = 256;
    snd_pcm_uframes_t buffer = 4096;
    int dir = 0;
    if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw, channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer) < 0 ||
        snd_pcm_hw_params(pcm_, hw) < 0) {
        failure_ = "cannot set " + device + " to float, " + std::to_string(channels) +
                   " channels at " + std::to_string(rate) + " Hz";
        return;
    }
    period_ = period;
    buffer_ = buffer;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm_, sw);
    snd_pcm_sw_params_set_tstamp_mode(pcm_, sw, SND_PCM_TSTAMP_ENABLE);
    snd_pcm_sw_params_set_tstamp_type(pcm_, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC);
    if (snd_pcm_sw_params(pcm_, sw) < 0 || snd_pcm_start(pcm_) < 0) {
        failure_ = "cannot start " + device + " with monotonic timestamps";
        return;
    }
    samples_.reserve(static_cast<std::size_t>(rate) * 300);
    thread_ = std::thread([this] { run(); });
}

AlsaCapture::~AlsaCapture() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
    if (pcm_)
        snd_pcm_close(pcm_);
}

void AlsaCapture::run() {
    std::vector<float> frames(period_ * channels_);
    snd_pcm_status_t* status = nullptr;
    snd_pcm_status_alloca(&status);
    while (!stop_.load(std::memory_order_acquire)) {
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, frames.data(), period_);
        if (got < 0) {
            if (got == -EPIPE)
                overruns_.fetch_add(1, std::memory_order_acq_rel);
            if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0)
                return;
            snd_pcm_start(pcm_);
            continue;
        }
        if (snd_pcm_status(pcm_, status) < 0)
            continue;
        snd_htimestamp_t at{};
        snd_pcm_status_get_htstamp(status, &at);
        const auto avail = static_cast<std::int64_t>(snd_pcm_status_get_avail(status));
        const std::int64_t atNs = static_cast<std::int64_t>(at.tv_sec) * 1000000000LL + at.tv_nsec;
        std::lock_guard lock(mutex_);
        for (snd_pcm_sframes_t i = 0; i < got; ++i) {
            float sum = 0;
            for (unsigned c = 0; c < channels_; ++c)
                sum += frames[static_cast<std::size_t>(i) * channels_ + c];
            samples_.push_back(sum / static_cast<float>(channels_));
        }
        // At `at` the pointer stood `avail` frames past the last sample read.
        reads_.push_back({samples_.size(), atNs - avail * 1000000000LL / rate_});
    }
}

std::vector<float> AlsaCapture::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::optional<std::int64_t> AlsaCapture::timeOf(std::size_t index) const {
    std::lock_guard lock(mutex_);
    const auto read = std::upper_bound(reads_.begin(), reads_.end(), index,
                                       [](std::size_t i, const Read& r) { return i < r.end; });
    if (read == reads_.end())
        return std::nullopt;
    return read->ns - static_cast<std::int64_t>(read->end - 1 - index) * 1000000000LL / rate_;
}

std::optional<std::size_t> AlsaCapture::indexAt(std::int64_t ns) const {
    std::lock_guard lock(mutex_);
    const auto read = std::lower_bound(reads_.begin(), reads_.end(), ns,
                                       [](const Read& r, std::int64_t t) { return r.ns < t; });
    if (read == reads_.end() || read == reads_.begin())
        return std::nullopt;
    const auto back = (read->ns - ns) * rate_ / 1000000000LL;
    if (static_cast<std::size_t>(back) >= read->end)
        return std::nullopt;
    return read->end - 1 - static_cast<std::size_t>(back);
}

} // namespace velmor::test
