// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Tone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

namespace {

// A period counts when its correlation is this close to the best one: a tone repeats at
// twice and three times its period nearly as well as at the period itself.
constexpr double kNearBest = 0.9;
// Below this the stretch has no clear period (noise, silence).
constexpr double kClearPeriod = 0.5;
// The period gives the fundamental to within a few tenths of a percent: the overtones of a
// struck string run sharp and pull it up. The spectrum's peak within this share of it is the
// fundamental itself, found in steps of kCoarseStep Hz, then of kFineStep Hz.
constexpr double kRefineSpan = 0.03;
constexpr double kCoarseStep = 0.5;
constexpr double kFineStep = 0.02;

// The power of the frequency `cycles` (per sample) in the windowed stretch, by Goertzel's
// recurrence.
double powerAt(const std::vector<double>& windowed, double cycles) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * cycles);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (const double sample : windowed) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

void putLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The shortest period in samples at which the stretch repeats (see fundamental()).
std::optional<double> period(std::span<const float> samples, std::size_t shortest,
                             std::size_t longest) {
    const std::size_t n = samples.size();
    // energy[i]: the sum of the squares of the first i samples.
    std::vector<double> energy(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        energy[i + 1] = energy[i] + static_cast<double>(samples[i]) * samples[i];

    // correlation[lag]: the stretch against itself shifted by lag, normalised by the energy
    // of both overlapping parts, so that 1 means it repeats exactly.
    std::vector<double> correlation(longest + 2, 0.0);
    for (std::size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < n; ++i)
            sum += static_cast<double>(samples[i]) * samples[i + lag];
        const double head = energy[n - lag];
        const double tail = energy[n] - energy[lag];
        correlation[lag] = head > 0 && tail > 0 ? sum / std::sqrt(head * tail) : 0.0;
    }
    const double best =
        *std::max_element(correlation.begin() + static_cast<std::ptrdiff_t>(shortest),
                          correlation.begin() + static_cast<std::ptrdiff_t>(longest + 1));
    if (best < kClearPeriod)
        return std::nullopt;
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
        const double before = correlation[lag - 1];
        const double at = correlation[lag];
        const double after = correlation[lag + 1];
        if (at < kNearBest * best || at < before || at < after)
            continue;
        // The top of the parabola through the three points.
        const double curve = before - 2 * at + after;
        return static_cast<double>(lag) + (curve < 0 ? 0.5 * (before - after) / curve : 0.0);
    }
    return std::nullopt;
}

} // namespace

double rms(std::span<const float> samples) {
    if (samples.empty())
        return 0.0;
    double sum = 0.0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::optional<std::size_t> onset(std::span<const float> samples, float threshold,
                                 std::size_t from) {
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) >= threshold)
            return i;
    return std::nullopt;
}

std::optional<Onset> findOnset(std::span<const float> samples, std::size_t from, std::size_t to,
                               std::size_t floorWindow, float ratio, float minimum, int rate) {
    to = std::min(to, samples.size());
    float floor = 0;
    for (std::size_t i = from > floorWindow ? from - floorWindow : 0; i < from && i < to; ++i)
        floor = std::max(floor, std::fabs(samples[i]));
    const float threshold = std::max(minimum, ratio * floor);
    const float rise = std::max(minimum, 1.5f * floor);
    const std::size_t attack = static_cast<std::size_t>(rate / 50);
    for (std::size_t crossing = from; crossing < to; ++crossing) {
        if (std::fabs(samples[crossing]) <= threshold)
            continue;
        std::size_t i = crossing > from + attack ? crossing - attack : from;
        while (std::fabs(samples[i]) <= rise)
            ++i;
        float peak = 0;
        const std::size_t end = std::min(samples.size(), i + static_cast<std::size_t>(rate / 50));
        for (std::size_t j = i; j < end; ++j)
            peak = std::max(peak, std::fabs(samples[j]));
        return Onset{i, floor, peak};
    }
    return std::nullopt;
}

std::optional<double> fundamental(std::span<const float> samples, int sampleRate, double lowestHz,
                                  double highestHz) {
    const auto shortest = static_cast<std::size_t>(std::floor(sampleRate / highestHz));
    const auto longest = static_cast<std::size_t>(std::ceil(sampleRate / lowestHz));
    if (shortest < 2 || longest + 2 >= samples.size() / 2)
        return std::nullopt;
    const auto lag = period(samples, shortest, longest);
    if (!lag)
        return std::nullopt;

    // A Hann window keeps the leakage of the stronger overtones away from the fundamental.
    const std::size_t n = samples.size();
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
        windowed[i] =
            samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1)));
    // The peak, first in coarse steps across the span, then in fine ones around the best.
    double best = sampleRate / *lag;
    for (const auto& [span, step] :
         {std::pair{best * kRefineSpan, kCoarseStep}, std::pair{kCoarseStep, kFineStep}}) {
        const double centre = best;
        double bestPower = -1.0;
        for (double hz = centre - span; hz <= centre + span; hz += step) {
            const double power = powerAt(windowed, hz / sampleRate);
            if (power > bestPower) {
                bestPower = power;
                best = hz;
            }
        }
    }
    return best;
}

bool writeWav(const std::string& path, std::span<const float> samples, int sampleRate) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    putLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLittleEndian(out, 16, 4); // the size of the format chunk
    putLittleEndian(out, 1, 2);  // PCM
    putLittleEndian(out, 1, 2);  // one channel
    putLittleEndian(out, static_cast<std::uint32_t>(sampleRate), 4);
    putLittleEndian(out, static_cast<std::uint32_t>(sampleRate) * 2, 4); // bytes a second
    putLittleEndian(out, 2, 2);                                          // bytes a frame
    putLittleEndian(out, 16, 2);                                         // bits a sample
    out.write("data", 4);
    putLittleEndian(out, dataBytes, 4);
    for (const float sample : samples) {
        const auto value =
            static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        putLittleEndian(out, static_cast<std::uint16_t>(value), 2);
    }
    return static_cast<bool>(out);
}

std::string describe(const HeardNote& heard) {
    if (!heard.start)
        return "nothing";
    return (heard.hz ? std::to_string(*heard.hz) + " Hz" : std::string("no clear pitch")) +
           " at level " + std::to_string(heard.level);
}

void measureNote(HeardNote& heard, std::span<const float> fromStart, int sampleRate) {
    const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * sampleRate); };
    if (fromStart.size() < at(0.4))
        return;
    const auto steady = fromStart.subspan(at(0.1), at(0.3));
    heard.hz = fundamental(steady, sampleRate);
    heard.level = rms(steady);
}

} // namespace velmor::test
