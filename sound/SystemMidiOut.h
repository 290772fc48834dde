// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiBackend.h"
#include "sound/MidiOut.h"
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
// they list no synthesizer.
class SystemMidiOut : public MidiOut {
public:
    // Lets the built-in synthesizer, when it is the open output, begin loading: called once
    // the window has shown, so that loading keeps off the first frame. A message sent to it
    // starts the loading too.
    virtual void startSynth() = 0;
};

std::unique_ptr<SystemMidiOut> makeMidiOut(SystemMidiSettings settings);
// The same over these systems alone, listed when asked.
std::unique_ptr<SystemMidiOut> makeMidiOut(std::vector<MidiSystem> systems);

// The machine's output as the program uses it: the ports listed, and the last one opened,
// at once on a thread of their own; the first midiOutGetNumDevs() takes that listing, and
// midiOutOpen() of the last device that port.
std::unique_ptr<SystemMidiOut> makeSystemMidiOut(SystemMidiSettings settings = {});

} // namespace velmor
