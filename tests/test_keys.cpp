// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/KeyMap.h"
#include "keys/NoteKeys.h"
#include "keys/NoteName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmor {
namespace {

TEST(KeyMap, TheThirtyTwoCharactersAndTheirOffsets) {
    const std::pair<char32_t, int> mapped[] = {
        {U'1', 0},  {U'2', 2},  {U'3', 4},   {U'4', 5},  {U'5', 7},  {U'6', 9},  {U'7', 11},
        {U'8', 12}, {U'9', 14}, {U'0', 16},  {U'a', -5}, {U'w', -4}, {U's', -3}, {U'e', -2},
        {U'd', -1}, {U'f', 0},  {U't', 1},   {U'g', 2},  {U'y', 3},  {U'h', 4},  {U'j', 5},
        {U'i', 6},  {U'k', 7},  {U'o', 8},   {U'l', 9},  {U'p', 10}, {U';', 11}, {U':', 12},
        {U'[', 13}, {U']', 14}, {U'\\', 15}, {U'/', 16}};
    std::set<char32_t> seen;
    for (const auto& [character, offset] : mapped) {
        EXPECT_EQ(keyMapOffset(character), offset) << "character " << static_cast<int>(character);
        seen.insert(character);
    }
    // Nothing else plays: every other 16-bit code, and beyond.
    for (char32_t code = 0; code <= 0x10FFFF; ++code)
        if (!seen.count(code)) {
            ASSERT_FALSE(keyMapOffset(code)) << "code " << static_cast<int>(code);
        }
}

TEST(KeyMap, CharactersThatPlayNothing) {
    for (char32_t character : {U'A', U'S', U'r', U'u', U'q', U'z', U' ', U'\r', U'\n', U'\b', U'\t',
                               U'\x1b', U'\u00e9', U'\u3042', U'\uFFFF'})
        EXPECT_FALSE(keyMapOffset(character)) << "code " << static_cast<int>(character);
}

TEST(NoteKeys, NamesAndOffsetsFollowTheSolfegeRule) {
    const char* syllables[] = {"do",  "doh", "re",   "reh", "mi",  "fa",
                               "fah", "sol", "solh", "la",  "lah", "si"};
    const char* octaves[] = {"1", "", "2"};
    for (const NoteKey& key : kNoteKeys) {
        const int octave = (key.offset + 12) / 12;
        const int semitone = (key.offset + 12) % 12;
        std::string syllable = syllables[semitone];
        std::string name = "cmd" + syllable;
        if (syllable.back() == 'h')
            name = "cmd" + syllable.substr(0, syllable.size() - 1) + octaves[octave] + "h";
        else
            name += octaves[octave];
        if (key.offset == 18)
            name = "cmdha2h"; // the upper F sharp keeps its own name
        EXPECT_EQ(key.name, name) << "offset " << key.offset;
        const bool black = syllable.back() == 'h';
        EXPECT_EQ(key.colour, black ? KeyColour::Black : KeyColour::White) << key.name;
    }
}

TEST(NoteKeys, TabAndStackRanksArePermutations) {
    std::set<int> tabs, stacks;
    for (const NoteKey& key : kNoteKeys) {
        tabs.insert(key.tabIndex);
        stacks.insert(key.stackRank);
    }
    EXPECT_EQ(tabs.size(), 36u);
    EXPECT_EQ(*tabs.begin(), 1);
    EXPECT_EQ(*tabs.rbegin(), 36);
    EXPECT_EQ(stacks.size(), 36u);
    EXPECT_EQ(*stacks.begin(), 1);
    EXPECT_EQ(*stacks.rbegin(), 36);
    // Every black key lies above the white keys it overlaps.
    for (const NoteKey& black : kNoteKeys)
        for (const NoteKey& white : kNoteKeys)
            if (black.colour == KeyColour::Black && white.colour == KeyColour::White &&
                black.left < white.left + keyWidth(white) &&
                white.left < black.left + keyWidth(black)) {
                EXPECT_LT(black.stackRank, white.stackRank) << black.name << " over " << white.name;
            }
}

TEST(NoteName, LettersSharpsAndOctavesAcrossTheMidiRange) {
    // Octaves turn over between B and C, also below the first one.
    const std::pair<int, const char*> names[] = {
        {0, "C-1"},        {1, "C sharp -1"}, {11, "B-1"}, {12, "C0"},        {47, "B2"},
        {48, "C3"},        {59, "B3"},        {60, "C4"},  {61, "C sharp 4"}, {66, "F sharp 4"},
        {70, "A sharp 4"}, {72, "C5"},        {127, "G9"}};
    for (const auto& [note, name] : names)
        EXPECT_EQ(noteName(note), name) << "note " << note;
}

} // namespace
} // namespace velmor
