#pragma once

#include "sound/MidiOut.h"

#include <memory>

namespace velmor {

// The MIDI output of this machine: the output ports of the ALSA sequencer, or of
// JACK when ALSA cannot be opened or lists no port. The ports are listed at once, on a thread
// of their own; the first midiOutGetNumDevs() takes that listing.
std::unique_ptr<MidiOut> makeSystemMidiOut();

} // namespace velmor
