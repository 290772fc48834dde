// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiBackend.h"
#include "sound/MidiOut.h"
#include "sound/OutputList.h"
#include "sound/builtin/BuiltinSynth.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct SystemMidiSettings {
    // The systems asked, in order; the ports of the first that opens and lists at least one
    // make the list.
    std::vector<MidiSystem> systems{MidiSystem::Alsa, MidiSystem::Jack, MidiSystem::Builtin};
    // The soundfont asked for on the command line; the default one otherwise.
    std::optional<std::string> soundfont;
    // The output asked for on the command line (--output NAME, see findOutput()), played to
    // instead of the last: the list then holds it alone. "builtin" adds the built-in
    // synthesizer whatever else is listed.
    std::optional<std::string> output;
    // velmor-synth.so; empty: found beside the binary or where the package puts it.
    std::string synthModule;
    // Lines for the user: why there will be no sound, or not from the soundfont asked for.
    // Called on the window's thread from the first midiOutGetNumDevs() on, on the
    // synthesizer's loading thread later.
    WarningSink warn;
    // Lists the ports, and opens the last, on a thread of their own from the start.
    bool listAhead = false;
};

// The MIDI output of this machine: the output ports of the ALSA sequencer, or of JACK when
// ALSA cannot be opened or lists no port, and the built-in synthesizer as the last entry when
// they list no synthesizer; with an output asked for, that one alone.
class SystemMidiOut : public MidiOut {
public:
    // Lets the built-in synthesizer, when it is the open output, begin loading: called once
    // the window has shown, so that loading keeps off the first frame. A message sent to it
    // starts the loading too.
    virtual void startSynth() = 0;
    // With an output asked for: why it cannot be played to, in one line (no entry or more
    // than one has that name, or the built-in synthesizer asked for cannot sound); nullopt
    // when it is listed. Waits for the listing; a warning of the listing's is still told by
    // the first midiOutGetNumDevs().
    virtual std::optional<std::string> outputProblem() = 0;
    // The open output's address as --list-outputs gives it ("20:0", a JACK port, "builtin");
    // empty while none is open.
    virtual std::string openAddress() const = 0;
};

std::unique_ptr<SystemMidiOut> makeMidiOut(SystemMidiSettings settings);
// The same over these systems alone, listed when asked.
std::unique_ptr<SystemMidiOut> makeMidiOut(std::vector<MidiSystem> systems);

// The machine's output as the program uses it: the ports listed, and the last one opened,
// at once on a thread of their own; the first midiOutGetNumDevs() takes that listing, and
// midiOutOpen() of the last device that port.
std::unique_ptr<SystemMidiOut> makeSystemMidiOut(SystemMidiSettings settings = {});

// The output list as the program sees it at start, opening nothing: what --list-outputs
// prints. With an output asked for, the list is still whole and `played` is that output.
struct OutputList {
    std::vector<OutputEntry> entries;
    std::optional<std::size_t> played; // the entry the notes would go to
    // Why the output asked for cannot be played to (as outputProblem()); empty when it can.
    std::string problem;
    // Lines for the user: why there will be no sound; that the port played to may be silent.
    std::vector<std::string> notes;
};
OutputList listOutputs(const SystemMidiSettings& settings);

} // namespace velmor
