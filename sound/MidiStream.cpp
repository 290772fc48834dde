// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/MidiStream.h"

namespace velmor {
namespace {

constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSystemCommon = 0xF0; // 0xF0..0xF7: sysex, system common, end of sysex
constexpr std::uint8_t kRealTime = 0xF8;     // 0xF8..0xFF: clock, start, stop, active sensing

// Data bytes a channel voice status carries: one for program change and channel pressure.
constexpr std::uint8_t dataBytes(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// The real-time messages passed on: Start, Continue, Stop, Active Sensing.
constexpr bool deliveredRealTime(std::uint8_t byte) {
    return byte == 0xFA || byte == 0xFB || byte == 0xFC || byte == 0xFE;
}

} // namespace

bool MidiStream::feed(std::uint8_t byte, MidiMessage& out) {
    if (byte >= kRealTime) {
        // May fall between any two bytes; the message around it goes on.
        if (!deliveredRealTime(byte))
            return false;
        out = MidiMessage{byte, 0, 0, 1};
        return true;
    }

    if (byte >= kSystemCommon) {
        // System exclusive and system common end running status; their data bytes, of any
        // number, then find no status and are dropped. Any status byte also ends a sysex.
        inSysex_ = byte == kSysexStart;
        running_ = 0;
        have_ = 0;
        return false;
    }
    if (byte & kStatusBit) {
        inSysex_ = false;
        running_ = byte;
        have_ = 0;
        return false;
    }

    if (inSysex_ || running_ == 0)
        return false;
    data_[have_++] = byte;
    if (have_ < dataBytes(running_))
        return false;
    out.status = running_;
    out.data1 = data_[0];
    out.data2 = have_ == 2 ? data_[1] : 0;
    out.size = static_cast<std::uint8_t>(have_ + 1);
    have_ = 0; // running status: the next data byte starts a message of the same status
    return true;
}

void MidiStream::reset() {
    running_ = 0;
    have_ = 0;
    inSysex_ = false;
}

} // namespace velmor
