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

// A note's start found over what still sounds, with what it rose over.
struct Onset {
    std::size_t index; // the first sample over the threshold
    float floor;       // the loudest sample of the window before the search began
    float peak;        // the loudest sample of the 20 ms from the onset on
};

// The start of a note in `samples` (a mono recording at `rate`). The note is there once a
// sample at or after `from` and before `to` exceeds `ratio` times the loudest of the
// `floorWindow` samples before `from` (what was still sounding, or the noise), and at least
// `minimum`; it began at the first sample of the 20 ms before that one to rise above what
// was sounding (1.5 times that floor, and `minimum`): a note's attack takes a few
// milliseconds to grow over the tail of the notes before it. Nullopt when there is none.
std::optional<Onset> findOnset(std::span<const float> samples, std::size_t from, std::size_t to,
                               std::size_t floorWindow, float ratio, float minimum, int rate);

// How the benchmark's sound figures find a note's start, on every path: findOnset with these.
// Characters on the key map, none a command: each press a note of its own, so that the note
// before it has had the most time to decay.
inline constexpr char kOnsetKeys[] = "awsedftgyhjikolp";
// A note's start from silence: -60 dBFS.
inline constexpr float kSilence = 1e-3f;
// A note's start over what still sounds: four times (12 dB) the loudest of the 50 ms before.
inline constexpr float kOverTail = 4.0f;
inline constexpr int kTailWindowMs = 50;

// The fundamental frequency in Hz of a steady stretch of a tone, lowestHz..highestHz. The
// period comes first: the shortest lag at which the stretch repeats, from its normalised
// autocorrelation, so that strong overtones, a weak fundamental or a fading level do not
// mislead it. The peak of the spectrum close to it then gives the frequency of the lowest
// partial itself. Nothing for silence or a stretch without a clear period.
std::optional<double> fundamental(std::span<const float> samples, int sampleRate,
                                  double lowestHz = 50, double highestHz = 2000);

// A note as the tests hear it: the sample it set in at (nothing set in when empty), its pitch
// and its level over the 0.3 s from 0.1 s after that.
struct HeardNote {
    std::optional<std::size_t> start;
    std::optional<double> hz;
    double level = 0;
};
// "440.12 Hz at level 0.1", "no clear pitch at level 0.1" or "nothing", for a failed assertion.
std::string describe(const HeardNote& heard);
// Sets the pitch and level of `heard` from `fromStart`, the samples at `sampleRate` from its
// start on (0.4 s of them are needed; fewer leave it without a pitch).
void measureNote(HeardNote& heard, std::span<const float> fromStart, int sampleRate);

// A mono WAV file of 16-bit samples, for a person to listen to; false if it cannot be written.
bool writeWav(const std::string& path, std::span<const float> samples, int sampleRate);

} // namespace velmor::test
