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

// The start of a note in `samples` (a mono recording at `rate`). The note is there once a
// sample at or after `from` and before `to` exceeds `ratio` times the loudest of the
// `floorWindow` samples before `from` (what was still sounding, or the noise), and at least
// `minimum`; it began at the first sample of the 20 ms before that one to rise above what
// was sounding (1.5 times that floor, and `minimum`): a note's attack takes a few
// milliseconds to grow over the tail of the notes before it. Nullopt when there is none.
std::optional<Onset> findOnset(const std::vector<float>& samples, std::size_t from, std::size_t to,
                               std::size_t floorWindow, float ratio, float minimum, int rate);

} // namespace velmor::bench
