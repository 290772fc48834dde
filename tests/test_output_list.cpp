// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/OutputList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(OutputList, AnAlsaPortsAddressIsTheNumbersRtMidiEndsItsNameWith) {
    struct Case {
        const char* rtMidi;
        const char* address;
        const char* name;
    };
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "14:0", "Midi Through:Midi Through Port-0"},
        {"Virtual Raw MIDI 1-0:VirMIDI 1-0 20:0", "20:0", "Virtual Raw MIDI 1-0:VirMIDI 1-0"},
        {"FLUID Synth (4711):Synth input port (4711:0) 128:0", "128:0",
         "FLUID Synth (4711):Synth input port (4711:0)"},
        // Not RtMidi's form: the whole name is both.
        {"Keyboard 1-0", "Keyboard 1-0", "Keyboard 1-0"},
        {"Keyboard 1:x", "Keyboard 1:x", "Keyboard 1:x"},
        {"Keyboard :0", "Keyboard :0", "Keyboard :0"},
        {"solo", "solo", "solo"},
    };
    for (const Case& c : cases) {
        const OutputEntry entry = alsaOutputEntry(c.rtMidi);
        EXPECT_EQ(entry.through, "alsa-seq");
        EXPECT_EQ(entry.address, c.address) << c.rtMidi;
        EXPECT_EQ(entry.name, c.name) << c.rtMidi;
    }
}

// The list a USB keyboard makes on the sequencer, two of the same model and the built-in.
const std::vector<OutputEntry> kListed = {
    {"alsa-seq", "14:0", "Midi Through:Midi Through Port-0"},
    {"alsa-seq", "20:0", "USB Keyboard:USB Keyboard MIDI 1"},
    {"alsa-seq", "24:0", "Twin:Twin MIDI 1"},
    {"alsa-seq", "28:0", "Twin:Twin MIDI 1"},
    {"alsa-seq", "128:0", "builtin-ish:port"},
    {"pipewire", "builtin", "VELMOR built-in synthesizer"},
};

TEST(OutputList, AnOutputIsFoundByItsAddressItsNameOrAPartOfItsName) {
    struct Case {
        const char* asked;
        int index; // -1: none, the problem below
        const char* problem;
    };
    const Case cases[] = {
        {"20:0", 1, ""},
        {"14:0", 0, ""},
        {"USB Keyboard:USB Keyboard MIDI 1", 1, ""},
        {"usb keyboard", 1, ""}, // any case
        {"through", 0, ""},
        {"28:0", 3, ""}, // of two of one name, the address tells them apart
        {"builtin", 5, ""},
        {"VELMOR built-in synthesizer", 5, ""},
        {"built-in", 5, ""},
        {"ish:PORT", 4, ""},
        {"Twin:Twin MIDI 1", -1,
         "'Twin:Twin MIDI 1' names more than one output: 24:0 (Twin:Twin MIDI 1), 28:0 "
         "(Twin:Twin MIDI 1); give its client:port or more of its name"},
        {"midi", -1,
         "'midi' names more than one output: 14:0 (Midi Through:Midi Through Port-0), 20:0 "
         "(USB Keyboard:USB Keyboard MIDI 1), 24:0 (Twin:Twin MIDI 1), 28:0 (Twin:Twin MIDI 1)"
         "; give its client:port or more of its name"},
        // An address is taken whole: "0:0" is part of three, the address of none.
        {"0:0", -1, "no output is named '0:0'; listed: "},
        {"Fluid", -1, "no output is named 'Fluid'; listed: "},
    };
    const std::string listed =
        "14:0 (Midi Through:Midi Through Port-0), 20:0 (USB Keyboard:USB Keyboard MIDI 1), 24:0 "
        "(Twin:Twin MIDI 1), 28:0 (Twin:Twin MIDI 1), 128:0 (builtin-ish:port), builtin (VELMOR "
        "built-in synthesizer)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const OutputMatch match = findOutput(kListed, c.asked);
        if (c.index >= 0) {
            EXPECT_EQ(match.index, static_cast<std::size_t>(c.index));
            EXPECT_EQ(match.problem, "");
            continue;
        }
        EXPECT_FALSE(match.index);
        const std::string problem = c.problem;
        EXPECT_EQ(match.problem, problem.ends_with("listed: ") ? problem + listed : problem);
    }
}

// "builtin" is the built-in synthesizer's alone: without it listed, a port's name that holds
// the word does not take its place.
TEST(OutputList, BuiltinNeverNamesAPort) {
    const std::vector<OutputEntry> ports(kListed.begin(), kListed.end() - 1);
    const OutputMatch match = findOutput(ports, "builtin");
    EXPECT_FALSE(match.index);
    EXPECT_TRUE(match.problem.starts_with("no output is named 'builtin'; listed: 14:0"))
        << match.problem;
    EXPECT_EQ(findOutput({}, "x").problem, "no output is named 'x'; none is listed");
}

// On JACK the address is the port's full name: an exact one wins over the names it is a part
// of, and a name is shown once.
TEST(OutputList, OnJackTheExactNameWinsAndIsShownOnce) {
    const std::vector<OutputEntry> jack = {{"jack", "synth:in", "synth:in"},
                                           {"jack", "synth:in_2", "synth:in_2"}};
    EXPECT_EQ(findOutput(jack, "synth:in").index, 0u);
    EXPECT_EQ(findOutput(jack, "in_2").index, 1u);
    EXPECT_EQ(findOutput(jack, "SYNTH").problem,
              "'SYNTH' names more than one output: synth:in, synth:in_2; give its client:port or "
              "more of its name");
}

TEST(OutputList, ItsTextIsALineOfFourTabbedFieldsPerEntryTheOnePlayedToMarked) {
    const std::vector<OutputEntry> entries = {
        {"jack", "midi_dump:input", "midi_dump:input"},
        {"jack", "builtin", "VELMOR built-in synthesizer"},
    };
    EXPECT_EQ(outputListText(entries, 1), "-\tjack\tmidi_dump:input\tmidi_dump:input\n"
                                          "*\tjack\tbuiltin\tVELMOR built-in synthesizer\n");
    EXPECT_EQ(outputListText(entries, 0), "*\tjack\tmidi_dump:input\tmidi_dump:input\n"
                                          "-\tjack\tbuiltin\tVELMOR built-in synthesizer\n");
    EXPECT_EQ(outputListText({}, std::nullopt), "");
}

TEST(OutputList, KnownSynthesizersAreToldFromPortsThatMayBeSilent) {
    for (const char* name : {"FLUID Synth (4711):Synth input port (4711:0)", "fluidsynth:midi_00",
                             "Qsynth1:Qsynth1 MIDI 1", "TiMidity:TiMidity port 0", "yoshimi:input",
                             "ZynAddSubFX:ZynAddSubFX"})
        EXPECT_TRUE(isKnownSynthesizer(name)) << name;
    for (const char* name : {"Midi Through:Midi Through Port-0", "Virtual Raw MIDI 1-0:VirMIDI 1-0",
                             "USB Keyboard:USB Keyboard MIDI 1", "midi_dump:input",
                             "aseqdump:aseqdump", "system:midi_playback_1"})
        EXPECT_FALSE(isKnownSynthesizer(name)) << name;
}

} // namespace
} // namespace velmor
