#pragma once

#include "sound/MidiOut.h"

#include <memory>

namespace velmor {

// The MIDI output of this machine: the output ports of the ALSA sequencer, or of
// JACK when ALSA cannot be opened or lists no port.
std::unique_ptr<MidiOut> makeSystemMidiOut();

} // namespace velmor
