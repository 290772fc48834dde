// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/OutputList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace velmor {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "14:0 (Midi Through:Midi Through Port-0)", or the name alone where it is the address.
std::string shown(const OutputEntry& entry) {
    return entry.address == entry.name ? entry.name : entry.address + " (" + entry.name + ")";
}

std::string shownAll(const std::vector<OutputEntry>& entries,
                     const std::vector<std::size_t>& which) {
    std::string text;
    for (const std::size_t index : which)
        text += (text.empty() ? "" : ", ") + shown(entries[index]);
    return text;
}

std::vector<std::size_t> allOf(const std::vector<OutputEntry>& entries) {
    std::vector<std::size_t> indices(entries.size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    return indices;
}

// Words in the names of synthesizers' ports, in lower case: FluidSynth's "FLUID Synth (1234)"
// and "fluidsynth:midi_00", Qsynth, TiMidity++, and those that call themselves a synthesizer.
constexpr std::array<std::string_view, 10> kSynthesizerWords = {
    "fluid",        "qsynth",   "timidity", "yoshimi",  "zynaddsubfx",
    "linuxsampler", "setbfree", "sfizz",    "hydrogen", "synth",
};

} // namespace

OutputEntry alsaOutputEntry(const std::string& rtMidiName) {
    OutputEntry entry{"alsa-seq", rtMidiName, rtMidiName};
    const std::size_t space = rtMidiName.rfind(' ');
    if (space == std::string::npos)
        return entry;
    const std::string_view address = std::string_view(rtMidiName).substr(space + 1);
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || !allDigits(address.substr(0, colon)) ||
        !allDigits(address.substr(colon + 1)))
        return entry;
    entry.address = std::string(address);
    entry.name = rtMidiName.substr(0, space);
    return entry;
}

OutputMatch findOutput(const std::vector<OutputEntry>& entries, const std::string& asked) {
    OutputMatch match;
    std::vector<std::size_t> exact;
    std::vector<std::size_t> partial;
    const std::string lowerAsked = lowerCase(asked);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OutputEntry& entry = entries[i];
        // The built-in synthesizer is asked for by its address only; no port's name that
        // holds the word takes its place.
        if (asked == kBuiltinAddress) {
            if (entry.address == kBuiltinAddress)
                exact.push_back(i);
            continue;
        }
        if (entry.address == asked || entry.name == asked)
            exact.push_back(i);
        else if (!asked.empty() && lowerCase(entry.name).find(lowerAsked) != std::string::npos)
            partial.push_back(i);
    }
    const std::vector<std::size_t>& found = exact.empty() ? partial : exact;
    if (found.size() == 1) {
        match.index = found.front();
        return match;
    }
    if (found.size() > 1) {
        match.problem = "'" + asked + "' names more than one output: " + shownAll(entries, found) +
                        "; give its client:port or more of its name";
        return match;
    }
    match.problem = "no output is named '" + asked + "'; " +
                    (entries.empty() ? std::string("none is listed")
                                     : "listed: " + shownAll(entries, allOf(entries)));
    return match;
}

std::string outputListText(const std::vector<OutputEntry>& entries,
                           std::optional<std::size_t> played) {
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OutputEntry& entry = entries[i];
        text += (played == i ? "*\t" : "-\t") + entry.through + "\t" + entry.address + "\t" +
                entry.name + "\n";
    }
    return text;
}

std::string sourceListText(const std::vector<OutputEntry>& sources) {
    std::string text;
    for (const OutputEntry& source : sources)
        text += "<\t" + source.through + "\t" + source.address + "\t" + source.name + "\n";
    return text;
}

bool isKnownSynthesizer(const std::string& name) {
    const std::string lower = lowerCase(name);
    return std::any_of(
        kSynthesizerWords.begin(), kSynthesizerWords.end(),
        [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

} // namespace velmor
