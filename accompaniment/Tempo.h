// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

namespace velmor {

// The tempo scroll bar's fixed range; a larger value is a longer step.
inline constexpr std::int16_t kScrollMin = 0;
inline constexpr std::int16_t kScrollMax = 32767;
// The scroll bar's steps once the tempo control is set up.
inline constexpr std::int16_t kTempoSmallChange = 50;
inline constexpr std::int16_t kTempoLargeChange = 1000;
// The first step after "Melody Start", in milliseconds.
inline constexpr int kStartPeriodMs = 200;
// The start-up position, in thousandths of the scroll bar's range.
inline constexpr int kStartupPresetPerMille = 200;

// Step length in milliseconds: (value / max) * 1000, the division first, rounded down.
std::int16_t ComputeTickInterval(std::int16_t value, std::int16_t max);

// A scroll position `perMille` thousandths of `max`: the quotient first, then the product,
// rounded to nearest with halves to even.
std::int16_t presetPosition(int perMille, std::int16_t max);

// The preset of each performance style, in thousandths of the range.
int stylePresetPerMille(int style);

} // namespace velmor
