#pragma once

#include "sound/MidiOut.h"

#include <memory>

namespace velmor {

// The MIDI output of this machine: the output ports of the ALSA sequencer, or of
// JACK when ALSA cannot be opened or lists no port. The ports are listed at once, on a thread
// of their own, and the last one opened; the first midiOutGetNumDevs() takes that listing,
// and midiOutOpen() of the last device that port.
std::unique_ptr<MidiOut> makeSystemMidiOut();

} // namespace velmor
