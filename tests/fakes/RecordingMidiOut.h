// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiOut.h"
#include "tests/fakes/CallLog.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmor::test {

// A MIDI output that lists a chosen number of devices and records every call.
class RecordingMidiOut : public MidiOut {
public:
    explicit RecordingMidiOut(CallLog& log, std::int16_t devices = 1, bool failOpen = false)
        : log_(log), devices_(devices), failOpen_(failOpen) {}

    // The handle that opening device n gives.
    static MidiHandle handleFor(std::int32_t device) {
        return 0x4D490000u + static_cast<MidiHandle>(device);
    }

    std::int16_t midiOutGetNumDevs() override {
        log_.push_back("count");
        return devices_;
    }
    std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t deviceId, std::uint32_t callback,
                              std::uint32_t instance, std::uint32_t flags) override {
        log_.push_back("open " + std::to_string(deviceId) + " " + std::to_string(callback) + " " +
                       std::to_string(instance) + " " + std::to_string(flags));
        if (failOpen_ || deviceId < 0 || deviceId >= devices_)
            return kMidiError;
        *handle = handleFor(deviceId);
        return 0;
    }
    // Kept as the short message it would be: status in the low byte.
    std::uint32_t send(MidiHandle handle, const MidiMessage& bytes) override {
        const std::uint32_t message = toShortMessage(bytes);
        log_.push_back("short " + hex(handle) + " " + hex(message));
        messages.push_back(message);
        handles.push_back(handle);
        return 0;
    }
    std::uint32_t midiOutReset(MidiHandle handle) override {
        log_.push_back("reset " + hex(handle));
        return 0;
    }
    std::uint32_t midiOutClose(MidiHandle handle) override {
        log_.push_back("close " + hex(handle));
        return 0;
    }

    // The MIDI note of every note-on sent, in order.
    std::vector<int> notes() const {
        std::vector<int> result;
        for (std::uint32_t message : messages)
            result.push_back(static_cast<int>((message >> 8) & 0xFF));
        return result;
    }

    std::vector<std::uint32_t> messages;
    std::vector<MidiHandle> handles;

private:
    static std::string hex(std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", value);
        return text;
    }

    CallLog& log_;
    std::int16_t devices_;
    bool failOpen_;
};

} // namespace velmor::test
