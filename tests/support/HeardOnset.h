// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Tone.h"

#include <cstdint>
#include <optional>

namespace velmor::test {

class AudioCapture;
class JackClock;

// A note as a tap on a JACK server heard it, found after the moment it was sent.
struct HeardOnset {
    std::uint32_t sentFrame;              // the server frame being started when it was sent
    std::uint32_t frame;                  // the server frame it set in
    Onset onset;                          // with the floor it rose over and its peak
    std::optional<std::int64_t> steadyNs; // when it set in; nullopt beyond the clock's cycles
};

// The note sent (a key pressed, a message to the module) at steady-clock moment `sentNs`: the
// onset in the 0.3 s after that moment over what sounded in the kTailWindowMs before it
// (kOverTail, and kSilence at least). Nullopt when the moment is beyond the clock's cycles or
// no note set in.
std::optional<HeardOnset> heardOnset(const AudioCapture& tap, const JackClock& clock,
                                     std::int64_t sentNs);
// The same for a note sent at server frame `sentFrame` (a MIDI event written into a port).
std::optional<HeardOnset> heardOnsetAt(const AudioCapture& tap, const JackClock& clock,
                                       std::uint32_t sentFrame);

} // namespace velmor::test
