// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// One entry of the output list, as `velmor --list-outputs` prints it and `--output` finds it.
struct OutputEntry {
    // The way its notes go: "alsa-seq" or "jack" for a port of the ALSA sequencer or of JACK;
    // for the built-in synthesizer the sound system it plays through, "jack", "pipewire" or
    // "alsa-default", empty when it was not asked.
    std::string through;
    // What --output takes as it is: "client:port" on the ALSA sequencer, the port's full name
    // on JACK, "builtin" for the built-in synthesizer.
    std::string address;
    // For people: "client name:port name" on the ALSA sequencer, the full name on JACK.
    std::string name;
};

// The built-in synthesizer's address, which --output takes even when the rule would not add it.
inline constexpr const char* kBuiltinAddress = "builtin";

// A port of the ALSA sequencer as RtMidi names it, "Midi Through:Midi Through Port-0 14:0":
// the numbers at the end are its address, the rest its name. A name without them is both.
OutputEntry alsaOutputEntry(const std::string& rtMidiName);

// The entry `asked` names: the one whose address or name is `asked` exactly, else the one
// whose name holds it in any case; "builtin" names the built-in synthesizer alone. No entry
// or more than one: `problem` says so in one line, naming what is listed.
struct OutputMatch {
    std::optional<std::size_t> index;
    std::string problem;
};
OutputMatch findOutput(const std::vector<OutputEntry>& entries, const std::string& asked);

// The list as --list-outputs prints it, one line per entry:
//   "<mark>\t<through>\t<address>\t<name>\n"
// with the mark "*" for `played`, the entry the notes go to, and "-" for every other.
std::string outputListText(const std::vector<OutputEntry>& entries,
                           std::optional<std::size_t> played);

// The MIDI keyboards VELMOR would play from, as --list-outputs prints them after the outputs:
//   "<\t<through>\t<address>\t<name>\n"
std::string sourceListText(const std::vector<OutputEntry>& sources);

// Whether a port's name is one of the synthesizers VELMOR knows by name (FluidSynth, Qsynth,
// TiMidity++, ...): what is listed otherwise may be a keyboard or an interface, silent itself.
bool isKnownSynthesizer(const std::string& name);

} // namespace velmor
