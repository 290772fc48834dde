// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _snd_pcm;

namespace velmor::test {

// Records an ALSA capture device (the loopback card's capture side, which gives back what
// is played into its playback side) on a thread of its own, mixed to mono, with each read
// dated by the device's own timestamp (snd_pcm_status htstamp, CLOCK_MONOTONIC, the steady
// clock here): the moment the hardware pointer stood where the status says.
class AlsaCapture {
public:
    AlsaCapture(const std::string& device, unsigned rate, unsigned channels);
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;
    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    unsigned rate() const { return rate_; }
    // The period and buffer the capture was given, in frames.
    unsigned long period() const { return period_; }
    unsigned long buffer() const { return buffer_; }

    // A copy of the samples so far (index 0 the first frame read).
    std::vector<float> samples() const;
    // The steady-clock moment sample `index` was captured; nullopt outside the reads.
    std::optional<std::int64_t> timeOf(std::size_t index) const;
    // The index of the sample captured at steady-clock moment `ns`; nullopt outside.
    std::optional<std::size_t> indexAt(std::int64_t ns) const;
    // Overruns (the capture read too late, samples lost) so far.
    std::uint64_t overruns() const { return overruns_.load(std::memory_order_acquire); }

private:
    void run();

    struct Read {
        std::size_t end; // one past the read's last sample
        std::int64_t ns; // when that last sample was captured
    };
    _snd_pcm* pcm_ = nullptr;
    std::string failure_;
    unsigned rate_ = 0;
    unsigned channels_ = 0;
    unsigned long period_ = 0;
    unsigned long buffer_ = 0;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Read> reads_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> overruns_{0};
    std::thread thread_;
};

} // namespace velmor::test
