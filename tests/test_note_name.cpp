// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/NoteName.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor {
namespace {

TEST(ParseNoteName, EveryNoteByNumberSharpAndFlat) {
    const char* sharps[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const char* flats[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    for (int note = 0; note <= 127; ++note) {
        const std::string octave = std::to_string(note / 12 - 1);
        for (const std::string& text :
             {std::to_string(note), sharps[note % 12] + octave, flats[note % 12] + octave}) {
            EXPECT_EQ(parseNoteName(text), note) << '"' << text << '"';
        }
    }
}

TEST(ParseNoteName, NamesInEitherCaseAndAccidentalsAcrossOctaves) {
    const std::pair<const char*, int> names[] = {
        {"G3", 55},  {"F#3", 54}, {"Bb2", 46}, {"C-1", 0},  {"G9", 127}, {"c4", 60},
        {"bb2", 46}, {"b2", 47},  {"e#4", 65}, {"Fb4", 64}, {"B#3", 60}, {"Cb4", 59},
        {"Cb0", 11}, {"c#-1", 1}, {"A0", 21},  {"007", 7},  {"0", 0},    {"127", 127}};
    for (const auto& [text, note] : names)
        EXPECT_EQ(parseNoteName(text), note) << '"' << text << '"';
}

TEST(ParseNoteName, RejectsJunkAndNotesOutsideTheMidiRange) {
    const std::string_view rejected[] = {
        "",     " 60", "60 ", "+60",  "-0",   "-1",   "128",  "1000", "99999999999", "6 0",
        "0x3C", "3C",  "H4",  "C",    "#4",   "C##4", "C#b4", "Cbb4", "CB4",         "C4.",
        "C10",  "C04", "C-2", "C-",   "C--1", "C+1",  "G#9",  "Ab9",  "A9",          "B9",
        "Cb-1", "C-0", "C 4", "c4\n", "C-1 ", "\tC4", "do4",  "C4C4", "Ｃ4"};
    for (std::string_view text : rejected)
        EXPECT_FALSE(parseNoteName(text)) << '"' << text << '"';
    EXPECT_FALSE(parseNoteName(std::string_view("C4\0", 3))) << "C4 and a NUL";
    EXPECT_FALSE(parseNoteName(std::string_view("60\0", 3))) << "60 and a NUL";
}

} // namespace
} // namespace velmor
