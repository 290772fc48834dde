#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace velmor::bench {

struct Onset {
    std::size_t index; // the first sample over the threshold
    float floor;       // the loudest sample of the window before the search began
    float peak;        // the loudest sample of the 20 ms from the onset on
};

// The start of a note in `samples` (a mono recording at `rate`): the first sample at or after
// `from` and before `to` whose magnitude exceeds `ratio` times the loudest of the
// `floorWindow` samples before `from` (what was still sounding, or the noise), and at least
// `minimum`. Nullopt when there is none.
std::optional<Onset> findOnset(const std::vector<float>& samples, std::size_t from, std::size_t to,
                               std::size_t floorWindow, float ratio, float minimum, int rate);

} // namespace velmor::bench
