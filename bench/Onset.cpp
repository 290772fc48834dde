// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Onset.h"

#include <algorithm>
#include <cmath>

namespace velmor::bench {

std::optional<Onset> findOnset(const std::vector<float>& samples, std::size_t from, std::size_t to,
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

} // namespace velmor::bench
