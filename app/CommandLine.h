// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "keys/KeyboardHands.h"

#include <optional>
#include <string>
#include <vector>

namespace velmor {

// --render MIDI AUDIO: a MIDI file to render into an audio file.
struct RenderFiles {
    std::string midiFile;
    std::string audioFile;
};

// What the command line asks of a run that starts the instrument.
struct Options {
    // The SoundFont the built-in synthesizer plays; unset: the system's General MIDI one.
    std::optional<std::string> soundfont;
    // The output played to, by address or name (findOutput()); unset: the last one listed.
    std::optional<std::string> output;
    // Print the output list and exit, without a display or a window.
    bool listOutputs = false;
    // Open VELMOR's MIDI input and connect the keyboards to it (--no-midi-in: not).
    bool midiIn = true;
    // A MIDI keyboard's notes below this choose the chord; at and above it they sound.
    int split = kDefaultSplit;
    // The first chord a MIDI keyboard's left hand plays starts the accompaniment.
    bool syncStart = false;
    // Render this MIDI file to audio and exit, without a display or a window; of the other
    // options only --soundfont counts.
    std::optional<RenderFiles> render;
    // The folder of the automatic takes; unset: $XDG_DATA_HOME/velmor/takes.
    std::optional<std::string> takes;
    // Keep what is played as a take (--no-takes: not).
    bool keepTakes = true;
};

// A command line answered without starting anything: --help, --version or a mistake.
struct Reply {
    int exitStatus = 0;
    bool toStandardError = false;
    std::string text; // whole lines, each ending in a newline
};

struct CommandLine {
    Options options;
    std::optional<Reply> reply; // set: print it and exit with its status
};

// The arguments after the program's name, read left to right; the first --help, --version or
// mistake decides the reply.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);
// main()'s argc and argv, the program's name first.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Writes the reply to standard output or error; its exit status.
int printReply(const Reply& reply);

} // namespace velmor
