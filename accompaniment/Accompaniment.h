// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/Chords.h"
#include "accompaniment/Patterns.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmor {

// What a tick reads from the window's controls at the moment it needs them, and what it
// does to the timer and the sound. The window implements it over its real controls.
class TickControls {
public:
    virtual ~TickControls() = default;
    virtual std::int16_t scrollMax() const = 0;
    virtual std::int16_t scrollValue() const = 0;
    // The first selected chord option in table order.
    virtual std::optional<std::size_t> selectedChord() const = 0;
    virtual Tone selectedTone() const = 0;
    // The first selected performance style, 0..3.
    virtual std::optional<int> selectedStyle() const = 0;
    // Sets the timer's period in milliseconds (0: no more ticks); restarts the countdown.
    virtual void setTimerPeriod(std::int16_t milliseconds) = 0;
    virtual void PlayNote(std::int16_t noteOffset) = 0;
};

// The accompaniment's state, alive for the whole run.
struct Accompaniment {
    ChordTones tones;
    std::int16_t tickInterval = 0; // milliseconds
    std::int16_t stepIndex = 0;    // 1-based slot of the selected style's table; 0 until set
    std::int16_t patternNote = 0;  // the offset last taken from a step table
    StepTables tables;

    // One tick of the accompaniment timer: recompute the step length, evaluate the chord,
    // and play the next slot of the selected style.
    void tick(TickControls& controls);
    // Sets tickInterval from the scroll bar.
    void ComputeTickInterval(const TickControls& controls);
};

} // namespace velmor
