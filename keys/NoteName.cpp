// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/NoteName.h"

#include <array>
#include <charconv>
#include <string_view>

namespace velmor {
namespace {

// A natural's letter runs into its octave ("C4"); a sharp's word stands apart ("C sharp 4").
constexpr std::array<std::string_view, 12> kPitchClasses{
    "C", "C sharp ", "D", "D sharp ", "E", "F", "F sharp ", "G", "G sharp ", "A", "A sharp ", "B"};

constexpr int kHighestNote = 127;

// The semitone of each natural in its octave, from A: A B C D E F G.
constexpr std::array<int, 7> kNaturals{9, 11, 0, 2, 4, 5, 7};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<int> parseNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value > kHighestNote)
        return std::nullopt;
    return value;
}

} // namespace

std::string noteName(int midiNote) {
    // Octaves start at C; note 0 is C-1, so the division rounds down also below it.
    const int pitchClass = ((midiNote % 12) + 12) % 12;
    const int octave = (midiNote - pitchClass) / 12 - 1;
    return std::string(kPitchClasses[static_cast<std::size_t>(pitchClass)]) +
           std::to_string(octave);
}

std::optional<int> parseNoteName(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    if (isDigit(text.front()))
        return parseNumber(text); // a leading digit keeps from_chars from reading a sign

    const char letter = static_cast<char>(text.front() | 0x20); // lower case for a letter
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    int semitone = kNaturals[static_cast<std::size_t>(letter - 'a')];
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '#' || text.front() == 'b')) {
        semitone += text.front() == '#' ? 1 : -1;
        text.remove_prefix(1);
    }

    // The octave: one digit, or -1.
    int octave = 0;
    if (text == "-1")
        octave = -1;
    else if (text.size() == 1 && isDigit(text.front()))
        octave = text.front() - '0';
    else
        return std::nullopt;

    // C-1 is note 0; Cb-1 and notes past G9 fall outside the MIDI range.
    const int note = (octave + 1) * 12 + semitone;
    if (note < 0 || note > kHighestNote)
        return std::nullopt;
    return note;
}

} // namespace velmor
