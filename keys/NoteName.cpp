// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/NoteName.h"

#include <array>
#include <string_view>

namespace velmor {
namespace {

// A natural's letter runs into its octave ("C4"); a sharp's word stands apart ("C sharp 4").
constexpr std::array<std::string_view, 12> kPitchClasses{
    "C", "C sharp ", "D", "D sharp ", "E", "F", "F sharp ", "G", "G sharp ", "A", "A sharp ", "B"};

} // namespace

std::string noteName(int midiNote) {
    // Octaves start at C; note 0 is C-1, so the division rounds down also below it.
    const int pitchClass = ((midiNote % 12) + 12) % 12;
    const int octave = (midiNote - pitchClass) / 12 - 1;
    return std::string(kPitchClasses[static_cast<std::size_t>(pitchClass)]) +
           std::to_string(octave);
}

} // namespace velmor
