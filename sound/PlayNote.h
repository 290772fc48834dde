// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiOut.h"

#include <cstdint>

namespace velmor {

// The open MIDI output and the one procedure that sounds a note.
class Sound {
public:
    explicit Sound(MidiOut& midi) : midi_(midi) {}

    // Sends one note-on for middle C + `noteOffset`; lost silently without a device.
    void PlayNote(std::int16_t noteOffset) const;

    MidiOut& midi() const { return midi_; }

    // Written only by midiOutOpen at start-up; read by PlayNote and shutdown.
    MidiHandle hMidiOut = 0;

private:
    MidiOut& midi_;
};

} // namespace velmor
