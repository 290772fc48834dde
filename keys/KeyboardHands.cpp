// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/KeyboardHands.h"

#include <algorithm>

namespace velmor {
namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kSustainPedal = 64; // controller number; down from value 64
constexpr std::uint8_t kPedalDown = 64;
constexpr std::uint8_t kDataMask = 0x7F;

// A short message on channel 1: status in the low byte, then the two data bytes.
std::uint32_t shortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return static_cast<std::uint32_t>(status) | static_cast<std::uint32_t>(data1) << 8 |
           static_cast<std::uint32_t>(data2) << 16;
}

} // namespace

void KeyboardHands::receive(SourceId source, const MidiMessage& message, HandsSink& sink) {
    // A message whose data bytes are not data bytes is no message; it does nothing.
    if ((message.data1 & ~kDataMask) || (message.data2 & ~kDataMask))
        return;
    const std::uint8_t kind = message.status & 0xF0;
    const bool noteOn = kind == kNoteOn && message.data2 > 0;
    const bool noteOff = kind == kNoteOff || (kind == kNoteOn && message.data2 == 0);
    const int note = message.data1;

    if (kind == kControlChange && message.data1 == kSustainPedal) {
        sources_[source].pedal = message.data2 >= kPedalDown;
        sink.send(shortMessage(kControlChange, kSustainPedal, message.data2));
        return;
    }
    if (!noteOn && !noteOff)
        return;

    if (note < split_) {
        if (noteOn) {
            sources_[source].left.set(static_cast<std::size_t>(note));
            struck_ = leftHeld();
            sink.leftHandStruck();
        } else if (const auto found = sources_.find(source); found != sources_.end()) {
            found->second.left.reset(static_cast<std::size_t>(note));
        }
        return;
    }

    if (noteOn) {
        Source& from = sources_[source];
        const bool first = !from.right[static_cast<std::size_t>(note)];
        sink.send(shortMessage(kNoteOn, message.data1, message.data2));
        if (first) {
            from.right.set(static_cast<std::size_t>(note));
            if (rightCount_[note]++ == 0)
                sink.keyHeld(note, true);
        }
        return;
    }
    const auto found = sources_.find(source);
    if (found != sources_.end() && found->second.right[static_cast<std::size_t>(note)])
        endRight(found->second, note, kind == kNoteOff ? message.data2 : 0, sink);
}

void KeyboardHands::sourceGone(SourceId source, HandsSink& sink) {
    const auto found = sources_.find(source);
    if (found == sources_.end())
        return;
    Source& gone = found->second;
    for (int note = 0; note < static_cast<int>(gone.right.size()); ++note)
        if (gone.right[static_cast<std::size_t>(note)])
            endRight(gone, note, 0, sink);
    const bool pedalHeldElsewhere =
        std::any_of(sources_.begin(), sources_.end(),
                    [&](const auto& other) { return other.first != source && other.second.pedal; });
    if (gone.pedal && !pedalHeldElsewhere)
        sink.send(shortMessage(kControlChange, kSustainPedal, 0));
    sources_.erase(found);
}

std::optional<ChordChoice> KeyboardHands::settledChord() const {
    return recognizeChord(struck_);
}

void KeyboardHands::endRight(Source& source, int note, std::uint8_t velocity, HandsSink& sink) {
    source.right.reset(static_cast<std::size_t>(note));
    // Everything sounds on channel 1: a note another keyboard still holds sounds on.
    if (--rightCount_[note] != 0)
        return;
    sink.send(shortMessage(kNoteOff, static_cast<std::uint8_t>(note), velocity));
    sink.keyHeld(note, false);
}

std::bitset<128> KeyboardHands::leftHeld() const {
    std::bitset<128> held;
    for (const auto& [id, source] : sources_)
        held |= source.left;
    return held;
}

} // namespace velmor
