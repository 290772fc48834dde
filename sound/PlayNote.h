// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiMessage.h"
#include "sound/MidiOut.h"

#include <cstdint>

namespace velmor {

// The open MIDI output and the one procedure that sounds a note. Everything that leaves the
// program for the output goes through here; nothing else holds the device's handle.
class Sound {
public:
    explicit Sound(MidiOut& midi) : midi_(midi) {}

    // Sends one note-on for middle C + `noteOffset`; lost silently without a device.
    void PlayNote(std::int16_t noteOffset) const;
    // Sends a MIDI keyboard's message as it is; lost silently without a device.
    void send(const MidiMessage& message) const { midi_.send(hMidiOut, message); }

    // Start-up: the number of output devices, and the open of one into hMidiOut (true when
    // it opened).
    std::int16_t deviceCount() const { return midi_.midiOutGetNumDevs(); }
    bool open(std::int32_t device) { return midi_.midiOutOpen(&hMidiOut, device, 0, 0, 0) == 0; }
    // Shutdown: every note on the device silenced, then the device closed.
    void resetAndClose() const {
        midi_.midiOutReset(hMidiOut);
        midi_.midiOutClose(hMidiOut);
    }

    // Written only by midiOutOpen at start-up; read by PlayNote, send and shutdown.
    MidiHandle hMidiOut = 0;

private:
    MidiOut& midi_;
};

} // namespace velmor
