// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accompaniment/Patterns.h"

namespace velmor {
namespace {

using S = Source;

// clang-format off
// Style 1: T1 T2 T3 T4 T3 T2.
constexpr SlotWrite kPattern1[] = {{1, S::Tone1}, {2, S::Tone2}, {3, S::Tone3},
                                   {4, S::Tone4}, {5, S::Copy, 3}, {6, S::Copy, 2}};
// Style 2: T1 T2 T3 T2 T4 T2 T3 T2.
constexpr SlotWrite kPattern2[] = {{1, S::Tone1},    {2, S::Tone2},    {3, S::Tone3},
                                   {5, S::Tone4},    {4, S::Copy, 2},  {6, S::Copy, 2},
                                   {7, S::Copy, 3},  {8, S::Copy, 2}};
// Style 3: T1 T2 T3 T4, then T3 T2 T4 three times over.
constexpr SlotWrite kPattern3[] = {
    {1, S::Tone1},    {2, S::Tone2},    {3, S::Tone3},     {4, S::Tone4},
    {5, S::Copy, 3},  {6, S::Copy, 2},  {7, S::Copy, 4},   {8, S::Copy, 3},
    {9, S::Copy, 2},  {10, S::Copy, 4}, {11, S::Copy, 3},  {12, S::Copy, 2}};
// Style 4: T1 (held two steps) T2 T3 B T4 T2 T3.
constexpr SlotWrite kPattern4[] = {{1, S::Tone1}, {2, S::Tone2},    {3, S::Tone3}, {4, S::Bass},
                                   {5, S::Tone4}, {6, S::Copy, 2},  {7, S::Copy, 3}};
// clang-format on

} // namespace

const std::array<Style, kStyleCount> kStyles{{
    {7, kPattern1},
    {9, kPattern2},
    {13, kPattern3},
    {8, kPattern4},
}};

void fillStepTable(StepTable& table, int style, const ChordTones& tones) {
    for (const SlotWrite& write : kStyles.at(static_cast<std::size_t>(style)).fill) {
        std::int16_t value = 0;
        switch (write.source) {
        // clang-format off
        case S::Tone1: value = tones.chordTone[0]; break;
        case S::Tone2: value = tones.chordTone[1]; break;
        case S::Tone3: value = tones.chordTone[2]; break;
        case S::Tone4: value = tones.chordTone[3]; break;
        case S::Bass: value = tones.bassTone; break;
        case S::Copy: value = table[static_cast<std::size_t>(write.from)]; break;
            // clang-format on
        }
        table[static_cast<std::size_t>(write.slot)] = value;
    }
}

} // namespace velmor
