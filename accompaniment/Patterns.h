// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/Chords.h"

#include <array>
#include <cstdint>
#include <span>

namespace velmor {

// Where a slot of a step table takes its value from: a chord tone, the bass, or a slot
// written earlier in the same fill.
enum class Source : std::uint8_t { Tone1, Tone2, Tone3, Tone4, Bass, Copy };

struct SlotWrite {
    int slot;
    Source source;
    int from = 0; // the slot copied, for Source::Copy
};

// A performance style: its table size (slot 0 is never written) and its fill, in the order
// the slots are written.
struct Style {
    int slotCount;
    std::span<const SlotWrite> fill;
};

inline constexpr int kStyleCount = 4;
inline constexpr int kMaxSlots = 13;

extern const std::array<Style, kStyleCount> kStyles;

// The step tables pattern1 to pattern4, indexed from 0; scratch storage rewritten by each tick.
using StepTable = std::array<std::int16_t, kMaxSlots>;
struct StepTables {
    std::array<StepTable, kStyleCount> pattern{};
};

// Fills the table of `style` (0..3) from the chord tones, as that style lists it.
void fillStepTable(StepTable& table, int style, const ChordTones& tones);

} // namespace velmor
