// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/Accompaniment.h"
#include "accompaniment/Tempo.h"

#include <vector>

namespace velmor::test {

// Controls held as plain values, with a record of what the tick did to the timer and sound.
struct FakeTickControls : TickControls {
    std::int16_t max = kScrollMax;
    std::int16_t value = 6553;
    std::optional<std::size_t> chord;
    Tone tone = Tone::Standard;
    std::optional<int> style;

    std::vector<int> periods; // every assignment of the timer's period, in order
    std::vector<int> notes;   // offsets played

    std::int16_t scrollMax() const override { return max; }
    std::int16_t scrollValue() const override { return value; }
    std::optional<std::size_t> selectedChord() const override { return chord; }
    Tone selectedTone() const override { return tone; }
    std::optional<int> selectedStyle() const override { return style; }
    void setTimerPeriod(std::int16_t milliseconds) override { periods.push_back(milliseconds); }
    void PlayNote(std::int16_t noteOffset) override { notes.push_back(noteOffset); }
};

} // namespace velmor::test
