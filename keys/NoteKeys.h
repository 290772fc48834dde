// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmor {

enum class KeyColour { White, Black };

// One of the 36 on-screen note keys. Geometry in twips (15 twips a pixel) from the
// client area's top-left corner.
struct NoteKey {
    std::string_view name;
    KeyColour colour;
    std::int16_t offset; // semitones from middle C
    std::string_view caption;
    int left;
    int top;
    int tabIndex;
    int stackRank; // among the keys, 1 = topmost
};

inline constexpr int kWhiteKeyWidth = 495;
inline constexpr int kWhiteKeyHeight = 1095;
inline constexpr int kBlackKeyWidth = 345;
inline constexpr int kBlackKeyHeight = 735;

constexpr int keyWidth(const NoteKey& key) {
    return key.colour == KeyColour::White ? kWhiteKeyWidth : kBlackKeyWidth;
}
constexpr int keyHeight(const NoteKey& key) {
    return key.colour == KeyColour::White ? kWhiteKeyHeight : kBlackKeyHeight;
}

inline constexpr auto W = KeyColour::White;
inline constexpr auto B = KeyColour::Black;

// The keys in pitch order, from C3 (offset -12) to B5 (offset 23).
inline constexpr std::array<NoteKey, 36> kNoteKeys{{
    {"cmddo1", W, -12, "", 0, 0, 34, 3},
    {"cmddo1h", B, -11, "", 240, 0, 36, 1},
    {"cmdre1", W, -10, "", 480, 0, 33, 4},
    {"cmdre1h", B, -9, "", 810, 0, 35, 2},
    {"cmdmi1", W, -8, "", 960, 0, 25, 12},
    {"cmdfa1", W, -7, "", 1440, 0, 26, 11},
    {"cmdfa1h", B, -6, "", 1740, 15, 30, 7},
    {"cmdsol1", W, -5, "", 1920, 0, 27, 10},
    {"cmdsol1h", B, -4, "", 2220, 0, 31, 6},
    {"cmdla1", W, -3, "", 2400, 0, 28, 9},
    {"cmdla1h", B, -2, "", 2700, 0, 32, 5},
    {"cmdsi1", W, -1, "", 2880, 0, 29, 8},
    {"cmddo", W, 0, "                     DO", 3360, 0, 1, 36},
    {"cmddoh", B, 1, "", 3675, 0, 9, 28},
    {"cmdre", W, 2, "                     RE", 3840, 0, 2, 35},
    {"cmdreh", B, 3, "", 4155, 0, 10, 27},
    {"cmdmi", W, 4, "                      MI", 4320, 0, 3, 34},
    {"cmdfa", W, 5, "                     FA", 4800, 0, 4, 33},
    {"cmdfah", B, 6, "", 5115, 0, 11, 26},
    {"cmdsol", W, 7, "                    SOL", 5280, 0, 5, 32},
    {"cmdsolh", B, 8, "", 5595, 0, 12, 25},
    {"cmdla", W, 9, "                     LA", 5760, 0, 6, 31},
    {"cmdlah", B, 10, "", 6075, 0, 13, 24},
    {"cmdsi", W, 11, "                      SI", 6240, 0, 7, 30},
    {"cmddo2", W, 12, "                   DO2", 6720, 0, 8, 29},
    {"cmddo2h", B, 13, "", 7035, 0, 20, 17},
    {"cmdre2", W, 14, "", 7200, 0, 14, 23},
    {"cmdre2h", B, 15, "", 7515, 0, 21, 16},
    {"cmdmi2", W, 16, "", 7680, 0, 15, 22},
    {"cmdfa2", W, 17, "", 8160, 0, 16, 21},
    {"cmdha2h", B, 18, "", 8460, 0, 22, 15},
    {"cmdsol2", W, 19, "", 8640, 0, 17, 20},
    {"cmdsol2h", B, 20, "", 8940, 0, 23, 14},
    {"cmdla2", W, 21, "", 9120, 0, 18, 19},
    {"cmdla2h", B, 22, "", 9435, 0, 24, 13},
    {"cmdsi2", W, 23, "", 9600, 0, 19, 18},
}};

} // namespace velmor

namespace velmor::detail {
// The keys run in semitone steps from C3, so that the table cannot lose or swap a row.
constexpr bool keysInPitchOrder() {
    for (std::size_t i = 0; i < kNoteKeys.size(); ++i)
        if (kNoteKeys[i].offset != static_cast<int>(i) - 12 || kNoteKeys[i].name.empty())
            return false;
    return true;
}
static_assert(keysInPitchOrder());
} // namespace velmor::detail
