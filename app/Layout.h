// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "keys/NoteKeys.h"

#include <array>
#include <string_view>

namespace velmor {

// Twips are the unit of every geometry in the tables: 15 to a pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;
constexpr int pixels(int twips) {
    return twips / kTwipsPerPixel;
}

// The window's client area and its place on the screen, in twips.
inline constexpr int kClientWidth = 10080;
inline constexpr int kClientHeight = 3150;
inline constexpr int kWindowLeft = 270;
inline constexpr int kWindowTop = 7335;
// The magenta divider between the keys and the frames.
inline constexpr int kLine1Y = 1200;

enum class ControlKind { Frame, Option, Button, ScrollBar, TextBox };

enum class FontSpec {
    Default,           // the toolkit's default font
    Times9,            // Times New Roman 9 pt
    Times9Italic,      // Times New Roman 9 pt italic
    Times9Bold,        // Times New Roman 9 pt bold
    Times975BoldItalic // Times New Roman 9.75 pt bold italic
};

// A control of the window other than the note keys. Geometry in twips relative to the
// container: the window's client area, or the named frame.
struct ControlSpec {
    std::string_view name;
    ControlKind kind;
    std::string_view container; // empty: the window
    std::string_view caption;   // '&' marks the access key
    int left;
    int top;
    int width;
    int height;
    int tabIndex;
    int stackRank; // among all controls of the window, 1 = topmost
    FontSpec font;
};

// Ranks of the note keys in the window's stacking order follow this base.
inline constexpr int kKeyStackBase = 38;
inline constexpr int kExitStackRank = kKeyStackBase + 37;

using K = ControlKind;
using F = FontSpec;

// Frames come before their contents, so that a container always exists when its
// controls are made.
inline constexpr std::array<ControlSpec, 38> kControls{{
    {"cmdexit", K::Button, "", "E X I T", 8640, 2520, 1335, 495, 0, kExitStackRank, F::Times9Bold},
    {"cmdMelodyStart", K::Button, "", "Melody Start", 8640, 1320, 1335, 495, 37, 37,
     F::Times975BoldItalic},
    {"cmdMelodyEnd", K::Button, "", "Melody End", 8640, 1920, 1335, 495, 38, 36,
     F::Times975BoldItalic},
    {"Frame1", K::Frame, "", "Cord", 120, 1320, 5295, 1695, 39, 13, F::Times9Italic},
    {"Frame2", K::Frame, "", "Tempo", 5520, 1320, 3015, 615, 55, 5, F::Times9Italic},
    {"Performance", K::Frame, "", "Arpeggio", 5520, 1920, 1455, 1095, 41, 8, F::Times9Italic},
    {"Frame3", K::Frame, "", "Tone", 7080, 1920, 1455, 1095, 63, 1, F::Times9Italic},
    {"HScroll1", K::ScrollBar, "Frame2", "", 120, 240, 2295, 255, 56, 7, F::Default},
    {"txtScroll", K::TextBox, "Frame2", "", 2400, 240, 495, 270, 60, 6, F::Default},
    {"optC", K::Option, "Frame1", "C", 240, 240, 855, 255, 40, 35, F::Times9},
    {"optC7", K::Option, "Frame1", "C7", 1080, 240, 855, 255, 46, 33, F::Times9},
    {"optCm", K::Option, "Frame1", "Cm", 1920, 240, 855, 255, 67, 20, F::Default},
    {"optD", K::Option, "Frame1", "D", 2760, 240, 855, 255, 62, 21, F::Default},
    {"optD7", K::Option, "Frame1", "D7", 3600, 240, 855, 255, 50, 29, F::Times9},
    {"optDm", K::Option, "Frame1", "Dm", 4440, 240, 735, 255, 49, 30, F::Times9},
    {"optE", K::Option, "Frame1", "E", 240, 600, 855, 255, 52, 27, F::Times9},
    {"optE7", K::Option, "Frame1", "E7", 1080, 600, 855, 255, 53, 26, F::Times9},
    {"optEm", K::Option, "Frame1", "Em", 1920, 600, 855, 255, 68, 19, F::Default},
    {"optF", K::Option, "Frame1", "F", 2760, 600, 855, 255, 45, 34, F::Times9},
    {"optF7", K::Option, "Frame1", "F7", 3600, 600, 855, 255, 72, 15, F::Default},
    {"optFm", K::Option, "Frame1", "Fm", 4440, 600, 735, 255, 73, 14, F::Default},
    {"optG", K::Option, "Frame1", "G", 240, 960, 855, 255, 47, 32, F::Times9},
    {"optG7", K::Option, "Frame1", "G7", 1080, 960, 855, 255, 51, 28, F::Times9},
    {"optGm", K::Option, "Frame1", "Gm", 1920, 960, 855, 255, 58, 24, F::Times9},
    {"optA", K::Option, "Frame1", "A", 2760, 960, 855, 255, 71, 16, F::Default},
    {"optA7", K::Option, "Frame1", "A7", 3600, 960, 855, 255, 54, 25, F::Times9},
    {"optAm", K::Option, "Frame1", "Am", 4440, 960, 735, 255, 48, 31, F::Times9},
    {"optB", K::Option, "Frame1", "B", 240, 1320, 855, 255, 59, 23, F::Times9},
    {"optB7", K::Option, "Frame1", "B7", 1080, 1320, 855, 255, 69, 18, F::Default},
    {"optBm", K::Option, "Frame1", "Bm", 1920, 1320, 855, 255, 70, 17, F::Default},
    {"optBb", K::Option, "Frame1", "Bb", 2760, 1320, 855, 255, 61, 22, F::Default},
    {"optPerformance(0)", K::Option, "Performance", "1", 240, 360, 495, 255, 42, 12, F::Times9},
    {"optPerformance(1)", K::Option, "Performance", "2", 840, 360, 495, 255, 43, 11, F::Times9},
    {"optPerformance(2)", K::Option, "Performance", "3", 240, 720, 495, 255, 44, 10, F::Times9},
    {"optPerformance(3)", K::Option, "Performance", "4", 840, 720, 495, 255, 57, 9, F::Times9},
    {"optSharp", K::Option, "Frame3", "&Sharp", 240, 240, 735, 180, 66, 2, F::Times9},
    {"optStandard", K::Option, "Frame3", "standar&D", 240, 480, 1095, 180, 64, 4, F::Times9},
    {"optFlat", K::Option, "Frame3", "&Flat", 240, 720, 735, 180, 65, 3, F::Times9},
}};

// Captions that a screen reader reads badly aloud, and the words it should say instead. A chord
// symbol is read as a word or a unit ("Cm" centimetres, "Am" the word "am", and "A" the article:
// "a radio button"), the b of "Bb" is not heard as a flat, and the capital access key of
// "standar&D" is spelt out. Each control whose caption is here keeps its caption as its
// accessible name, as it stands on the screen, and gets these words as its description.
struct SpokenCaption {
    std::string_view caption; // as in kControls, with its '&'
    std::string_view words;
};

inline constexpr std::array<SpokenCaption, 10> kSpokenCaptions{{
    {"Cm", "C minor"},
    {"Dm", "D minor"},
    {"Em", "E minor"},
    {"Fm", "F minor"},
    {"Gm", "G minor"},
    {"A", "A major"},
    {"Am", "A minor"},
    {"Bm", "B minor"},
    {"Bb", "B flat"},
    {"standar&D", "standard"},
}};

// The words for a caption, or empty when the caption reads well as it is.
constexpr std::string_view spokenWords(std::string_view caption) {
    for (const SpokenCaption& spoken : kSpokenCaptions)
        if (spoken.caption == caption)
            return spoken.words;
    return {};
}

// The performance options form the control array optPerformance, index 0 to 3.
inline constexpr std::string_view kPerformanceNames[4] = {"optPerformance(0)", "optPerformance(1)",
                                                          "optPerformance(2)", "optPerformance(3)"};

} // namespace velmor
