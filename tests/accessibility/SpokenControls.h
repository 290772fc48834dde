// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What a screen reader finds for each control of the window, as the accessibility bus (AT-SPI)
// carries it: the role's name, the accessible name, the description and the frame the control
// stands in. One table for the offscreen widget tests and for the tests over the real bus.

namespace velmor::test {

struct SpokenControl {
    const char* objectName;
    const char* role; // AT-SPI's name for the role
    const char* name;
    const char* description; // empty: the name reads well as it is
    const char* frame;       // the caption of the frame around it; empty: the window itself
};

// The main window itself: a frame named for the program.
inline constexpr SpokenControl kSpokenWindow{"VELMOR", "frame", "VELMOR", "", ""};

// Every key in pitch order, C3 to B5, named for its note: middle C is the first key of the
// middle octave.
inline constexpr SpokenControl kSpokenKeys[] = {
    {"cmddo1", "push button", "C3", "", ""},
    {"cmddo1h", "push button", "C sharp 3", "", ""},
    {"cmdre1", "push button", "D3", "", ""},
    {"cmdre1h", "push button", "D sharp 3", "", ""},
    {"cmdmi1", "push button", "E3", "", ""},
    {"cmdfa1", "push button", "F3", "", ""},
    {"cmdfa1h", "push button", "F sharp 3", "", ""},
    {"cmdsol1", "push button", "G3", "", ""},
    {"cmdsol1h", "push button", "G sharp 3", "", ""},
    {"cmdla1", "push button", "A3", "", ""},
    {"cmdla1h", "push button", "A sharp 3", "", ""},
    {"cmdsi1", "push button", "B3", "", ""},
    {"cmddo", "push button", "C4", "", ""},
    {"cmddoh", "push button", "C sharp 4", "", ""},
    {"cmdre", "push button", "D4", "", ""},
    {"cmdreh", "push button", "D sharp 4", "", ""},
    {"cmdmi", "push button", "E4", "", ""},
    {"cmdfa", "push button", "F4", "", ""},
    {"cmdfah", "push button", "F sharp 4", "", ""},
    {"cmdsol", "push button", "G4", "", ""},
    {"cmdsolh", "push button", "G sharp 4", "", ""},
    {"cmdla", "push button", "A4", "", ""},
    {"cmdlah", "push button", "A sharp 4", "", ""},
    {"cmdsi", "push button", "B4", "", ""},
    {"cmddo2", "push button", "C5", "", ""},
    {"cmddo2h", "push button", "C sharp 5", "", ""},
    {"cmdre2", "push button", "D5", "", ""},
    {"cmdre2h", "push button", "D sharp 5", "", ""},
    {"cmdmi2", "push button", "E5", "", ""},
    {"cmdfa2", "push button", "F5", "", ""},
    {"cmdha2h", "push button", "F sharp 5", "", ""},
    {"cmdsol2", "push button", "G5", "", ""},
    {"cmdsol2h", "push button", "G sharp 5", "", ""},
    {"cmdla2", "push button", "A5", "", ""},
    {"cmdla2h", "push button", "A sharp 5", "", ""},
    {"cmdsi2", "push button", "B5", "", ""},
};

// The frames, options and buttons: named for their captions without the access-key mark, the
// letters of E X I T as the word they spell. Where a caption reads badly aloud (a chord symbol
// read as a word or a unit, "A" as the article, the b of "Bb", the capital D of "standarD")
// the description says it in words. The tempo's scroll bar and box, which have no caption,
// are named for what they set.
inline constexpr SpokenControl kSpokenControls[] = {
    {"Frame1", "panel", "Cord", "", ""},
    {"Frame2", "panel", "Tempo", "", ""},
    {"Performance", "panel", "Arpeggio", "", ""},
    {"Frame3", "panel", "Tone", "", ""},
    {"optC", "radio button", "C", "", "Cord"},
    {"optC7", "radio button", "C7", "", "Cord"},
    {"optCm", "radio button", "Cm", "C minor", "Cord"},
    {"optD", "radio button", "D", "", "Cord"},
    {"optD7", "radio button", "D7", "", "Cord"},
    {"optDm", "radio button", "Dm", "D minor", "Cord"},
    {"optE", "radio button", "E", "", "Cord"},
    {"optE7", "radio button", "E7", "", "Cord"},
    {"optEm", "radio button", "Em", "E minor", "Cord"},
    {"optF", "radio button", "F", "", "Cord"},
    {"optF7", "radio button", "F7", "", "Cord"},
    {"optFm", "radio button", "Fm", "F minor", "Cord"},
    {"optG", "radio button", "G", "", "Cord"},
    {"optG7", "radio button", "G7", "", "Cord"},
    {"optGm", "radio button", "Gm", "G minor", "Cord"},
    {"optA", "radio button", "A", "A major", "Cord"},
    {"optA7", "radio button", "A7", "", "Cord"},
    {"optAm", "radio button", "Am", "A minor", "Cord"},
    {"optB", "radio button", "B", "", "Cord"},
    {"optB7", "radio button", "B7", "", "Cord"},
    {"optBm", "radio button", "Bm", "B minor", "Cord"},
    {"optBb", "radio button", "Bb", "B flat", "Cord"},
    {"optPerformance(0)", "radio button", "1", "", "Arpeggio"},
    {"optPerformance(1)", "radio button", "2", "", "Arpeggio"},
    {"optPerformance(2)", "radio button", "3", "", "Arpeggio"},
    {"optPerformance(3)", "radio button", "4", "", "Arpeggio"},
    {"optSharp", "radio button", "Sharp", "", "Tone"},
    {"optStandard", "radio button", "standarD", "standard", "Tone"},
    {"optFlat", "radio button", "Flat", "", "Tone"},
    {"cmdMelodyStart", "push button", "Melody Start", "", ""},
    {"cmdMelodyEnd", "push button", "Melody End", "", ""},
    {"cmdexit", "push button", "EXIT", "", ""},
    {"HScroll1", "scroll bar", "Tempo", "", "Tempo"},
    {"txtScroll", "text", "Tempo value", "", "Tempo"},
};

// The two boxes: the closing box and the warning without a MIDI port. Both are alerts named
// for the program, their text in a label inside.
struct SpokenBox {
    const char* role;
    const char* name;
    const char* text;
};

inline constexpr SpokenBox kClosingBox{
    "alert", "VELMOR",
    "Last Modified 25 May, 2000   \r\n\r\nVELMOR: a keyboard and accompaniment to play by."};
inline constexpr SpokenBox kNoMidiBox{"alert", "VELMOR", "You can't use MIDI-source"};

} // namespace velmor::test
