// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace velmor::test {

// Measures on captured audio: samples in -1..1 at one sample rate, indexes in samples.

// The root mean square level; 0 for no samples.
double rms(std::span<const float> samples);

// The index of the first sample at or after `from` whose magnitude reaches `threshold`.
std::optional<std::size_t> onset(std::span<const float> samples, float threshold,
                                 std::size_t from = 0);

// The fundamental frequency in Hz of a steady stretch of a tone, lowestHz..highestHz. The
// period comes first: the shortest lag at which the stretch repeats, from its normalised
// autocorrelation, so that strong overtones, a weak fundamental or a fading level do not
// mislead it. The peak of the spectrum close to it then gives the frequency of the lowest
// partial itself. Nothing for silence or a stretch without a clear period.
std::optional<double> fundamental(std::span<const float> samples, int sampleRate,
                                  double lowestHz = 50, double highestHz = 2000);

// A mono WAV file of 16-bit samples, for a person to listen to; false if it cannot be written.
bool writeWav(const std::string& path, std::span<const float> samples, int sampleRate);

} // namespace velmor::test
