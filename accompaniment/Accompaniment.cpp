// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/Accompaniment.h"

#include "accompaniment/Tempo.h"

namespace velmor {

void Accompaniment::ComputeTickInterval(const TickControls& controls) {
    const std::int16_t max = controls.scrollMax();
    tickInterval = velmor::ComputeTickInterval(controls.scrollValue(), max);
}

void Accompaniment::tick(TickControls& controls) {
    ComputeTickInterval(controls);
    controls.setTimerPeriod(tickInterval);
    EvaluateChord(tones, controls.selectedChord(), controls.selectedTone());

    const std::optional<int> style = controls.selectedStyle();
    if (!style) {
        controls.setTimerPeriod(0);
        return;
    }
    StepTable& table = tables.pattern[static_cast<std::size_t>(*style)];
    fillStepTable(table, *style, tones);

    // Style 4 holds its first chord tone for two steps.
    if (*style == 3)
        controls.setTimerPeriod(stepIndex == 1 ? static_cast<std::int16_t>(2 * tickInterval)
                                               : tickInterval);

    const int slotCount = kStyles[static_cast<std::size_t>(*style)].slotCount;
    // Every change of style sets stepIndex to 1 and the wrap below keeps it under the
    // table's size; should it ever lie outside the table, the style starts over.
    if (stepIndex < 0 || stepIndex >= slotCount)
        stepIndex = 1;
    patternNote = table[static_cast<std::size_t>(stepIndex)];
    controls.PlayNote(patternNote);

    ++stepIndex;
    if (stepIndex % slotCount == 0)
        stepIndex = 1;
}

} // namespace velmor
