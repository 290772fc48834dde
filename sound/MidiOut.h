// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiMessage.h"

#include <cstdint>

namespace velmor {

// Handle of an open MIDI output device; 0 means no device.
using MidiHandle = std::uint32_t;

// Status word for a failed operation (an invalid handle, a device that cannot open).
inline constexpr std::uint32_t kMidiError = 1;

// The platform's MIDI output, as five operations. Every message leaves the program through
// send(), the notes of PlayNote by way of midiOutShortMsg; start-up counts and opens, shutdown
// resets and closes. Results are status words, 0 meaning success; no operation throws.
class MidiOut {
public:
    virtual ~MidiOut() = default;

    // Number of output devices, numbered from 0.
    virtual std::int16_t midiOutGetNumDevs() = 0;
    // Opens device `deviceId` and writes its handle to *handle; 0 on success.
    virtual std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t deviceId,
                                      std::uint32_t callback, std::uint32_t instance,
                                      std::uint32_t flags) = 0;
    // Sends one message at once.
    virtual std::uint32_t send(MidiHandle handle, const MidiMessage& message) = 0;
    // Sends one short message at once: status in the low byte, then two data bytes, as many
    // of them as the status carries; a message without a status is sent nowhere.
    std::uint32_t midiOutShortMsg(MidiHandle handle, std::uint32_t message) {
        const MidiMessage bytes = fromShortMessage(message);
        return bytes.size == 0 ? kMidiError : send(handle, bytes);
    }
    // Silences every note on all 16 channels; what it sends reaches the peer before a close.
    virtual std::uint32_t midiOutReset(MidiHandle handle) = 0;
    // Releases the device.
    virtual std::uint32_t midiOutClose(MidiHandle handle) = 0;
};

// What midiOutReset sends on each of the 16 channels, in this order: sustain pedal off,
// All Sound Off and All Notes Off, each a control change with value 0.
inline constexpr std::uint8_t kResetControllers[] = {64, 120, 123};

} // namespace velmor
