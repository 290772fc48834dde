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

// The twelve roots from C, named as a sharp moves them up and as a flat moves them down.
constexpr std::array<std::string_view, 12> kSharpNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                       "F#", "G",  "G#", "A",  "A#", "B"};
constexpr std::array<std::string_view, 12> kFlatNames{"C",  "Db", "D",  "Eb", "E",  "F",
                                                      "Gb", "G",  "Ab", "A",  "Bb", "B"};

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

std::string chordName(std::size_t chord, Tone tone) {
    const std::string_view caption = kChordTable.at(chord).caption;
    if (tone == Tone::Standard)
        return std::string(caption);
    // The root: a letter and perhaps a flat; the rest is the chord's kind ("m", "7").
    constexpr std::string_view kLetters = "C D EF G A B";
    int root = static_cast<int>(kLetters.find(caption.front()));
    std::size_t rest = 1;
    if (caption.size() > 1 && caption[1] == 'b') {
        --root;
        rest = 2;
    }
    root = (root + (tone == Tone::Sharp ? 1 : 11)) % 12;
    const auto& names = tone == Tone::Sharp ? kSharpNames : kFlatNames;
    return std::string(names[static_cast<std::size_t>(root)]) + std::string(caption.substr(rest));
}

} // namespace velmor
