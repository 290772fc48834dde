#pragma once

#include "sound/MidiOut.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// One open output port of a MIDI system. Nothing here throws or reports: a message that
// cannot be delivered is lost. Destroying the backend releases the port and its client.
class MidiBackend {
public:
    virtual ~MidiBackend() = default;

    // Queues one complete MIDI message (1 to 3 bytes) for delivery as one event.
    virtual void send(const std::uint8_t* bytes, std::size_t size) = 0;
    // Returns once everything sent so far has been handed to the peer, or when that can no
    // longer happen (the server or the peer is gone). Bounded: never waits on a dead server.
    virtual void flush() = 0;
};

// The destinations one MIDI system offers, in its own order; nullopt when the system cannot
// be reached at all.
using PortList = std::optional<std::vector<std::string>>;

enum class MidiSystem { Alsa, Jack };

// The five operations over the first of `systems` that opens and lists at least one port.
// makeSystemMidiOut() is this with the ALSA sequencer first, then JACK.
std::unique_ptr<MidiOut> makeMidiOut(std::vector<MidiSystem> systems);

} // namespace velmor
