// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/Chords.h"

#include "sound/NoteMessage.h"

#include <algorithm>

namespace velmor {
namespace {

std::int16_t shifted(std::int16_t value, int by) {
    // Held inside the playable range, so that the drift without a chord can neither
    // overflow nor produce an invalid note.
    return static_cast<std::int16_t>(std::clamp(value + by, kLowestOffset, kHighestOffset));
}

} // namespace

void EvaluateChord(ChordTones& tones, std::optional<std::size_t> chord, Tone tone) {
    if (chord && *chord < kChordTable.size()) {
        tones.chordTone = kChordTable[*chord].tones;
        tones.bassTone = kChordTable[*chord].bass;
    }
    const int by = tone == Tone::Flat ? -1 : tone == Tone::Sharp ? 1 : 0;
    if (by == 0)
        return;
    for (auto& value : tones.chordTone)
        value = shifted(value, by);
    tones.bassTone = shifted(tones.bassTone, by);
}

} // namespace velmor
