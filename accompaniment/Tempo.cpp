// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/Tempo.h"

#include <cmath>

namespace velmor {

std::int16_t ComputeTickInterval(std::int16_t value, std::int16_t max) {
    if (max == 0)
        return 0;
    const double milliseconds = (static_cast<double>(value) / max) * 1000.0;
    return static_cast<std::int16_t>(std::floor(milliseconds));
}

std::int16_t presetPosition(int perMille, std::int16_t max) {
    const double quotient = static_cast<double>(perMille) / 1000.0;
    // nearbyint rounds in the current mode, which is to nearest with halves to even.
    return static_cast<std::int16_t>(std::nearbyint(quotient * max));
}

int stylePresetPerMille(int style) {
    return style == 1 ? 400 : 200;
}

} // namespace velmor
