// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/KeyboardHands.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

namespace velmor {
namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kSustainPedal = 64; // controller number; down from value 64
constexpr std::uint8_t kDataMask = 0x7F;
constexpr int kPitchClasses = 12;

// The channel mode messages a receiver acts on (MIDI 1.0): All Sound Off, Reset All
// Controllers, All Notes Off, and Omni Off, Omni On, Mono On and Poly On, which each imply
// All Notes Off.
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kResetAllControllers = 121;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::uint8_t kPolyOn = 127;

// System real-time messages.
constexpr std::uint8_t kStart = 0xFA;
constexpr std::uint8_t kContinue = 0xFB;
constexpr std::uint8_t kStop = 0xFC;
constexpr std::uint8_t kActiveSensing = 0xFE;

// The channel, counted from 0, each lane's notes sound on.
constexpr std::uint8_t kLaneChannel[] = {0, kDrumChannel};

// The pitch classes held: bit n for pitch class n.
unsigned pitchClasses(const std::bitset<128>& held) {
    unsigned pitches = 0;
    for (std::size_t note = 0; note < held.size(); ++note)
        if (held[note])
            pitches |= 1u << (note % kPitchClasses);
    return pitches;
}

} // namespace

void KeyboardHands::receive(SourceId source, const MidiMessage& message, InputTime at,
                            HandsSink& sink) {
    Source& from = sources_[source];
    from.heard = std::max(from.heard, at);
    if (message.size == 1 || message.status >= 0xF8) {
        if (message.status == kActiveSensing)
            from.sensing = true;
        else if (message.status == kStart || message.status == kContinue)
            sink.startStop(true);
        else if (message.status == kStop)
            sink.startStop(false);
        return;
    }
    // A message whose data bytes are not data bytes is no message; it does nothing.
    if ((message.data1 & ~kDataMask) || (message.data2 & ~kDataMask))
        return;
    const std::uint8_t kind = message.status & 0xF0;
    const bool drums = (message.status & 0x0F) == kDrumChannel;
    const bool noteOn = kind == kNoteOn && message.data2 > 0;
    const bool noteOff = kind == kNoteOff || (kind == kNoteOn && message.data2 == 0);
    const int number = message.data1;

    if (kind == kControlChange) {
        if (number == kSustainPedal)
            pedal(source, message.data2, sink);
        else if (number == kResetAllControllers)
            pedal(source, 0, sink);
        else if (number == kAllSoundOff || (number >= kAllNotesOff && number <= kPolyOn)) {
            // On the pads' channel, the pads' notes; on any other, the keyboard's.
            if (drums) {
                endNotes(from, kPads, sink);
            } else {
                endNotes(from, kRightHand, sink);
                forgetLeft(from);
            }
        }
        return;
    }
    if (!noteOn && !noteOff)
        return;
    if (drums)
        note(source, kPads, number, noteOn, message.data2, sink);
    else if (number < split_)
        leftKey(source, number, noteOn, at);
    else
        note(source, kRightHand, number, noteOn, message.data2, sink);
}

void KeyboardHands::note(SourceId source, Lane lane, int number, bool on, std::uint8_t velocity,
                         HandsSink& sink) {
    Source& from = sources_[source];
    const auto bit = static_cast<std::size_t>(number);
    const auto channel = kLaneChannel[lane];
    if (!on) {
        if (from.notes[lane][bit])
            endNote(from, lane, number, velocity, sink);
        return;
    }
    sink.send(midiMessage(static_cast<std::uint8_t>(kNoteOn | channel),
                          static_cast<std::uint8_t>(number), velocity));
    if (from.notes[lane][bit])
        return;
    from.notes[lane].set(bit);
    if (holders_[lane][number]++ == 0 && lane == kRightHand)
        sink.keyHeld(number, true);
}

void KeyboardHands::endNote(Source& source, Lane lane, int number, std::uint8_t velocity,
                            HandsSink& sink) {
    source.notes[lane].reset(static_cast<std::size_t>(number));
    // Every source sounds on the same channel: a note another keyboard still holds sounds on.
    if (--holders_[lane][number] != 0)
        return;
    sink.send(midiMessage(static_cast<std::uint8_t>(kNoteOff | kLaneChannel[lane]),
                          static_cast<std::uint8_t>(number), velocity));
    if (lane == kRightHand)
        sink.keyHeld(number, false);
}

void KeyboardHands::endNotes(Source& source, Lane lane, HandsSink& sink) {
    for (int number = 0; number < 128; ++number)
        if (source.notes[lane][static_cast<std::size_t>(number)])
            endNote(source, lane, number, 0, sink);
}

void KeyboardHands::pedal(SourceId source, std::uint8_t value, HandsSink& sink) {
    sources_[source].pedal = value;
    // The pedal is as far down as the furthest of the keyboards' pedals: one lets it up only
    // when no other holds it.
    std::uint8_t furthest = 0;
    for (const auto& [id, other] : sources_)
        furthest = std::max(furthest, other.pedal);
    if (furthest != pedalSent_) {
        pedalSent_ = furthest;
        sink.send(midiMessage(kControlChange, kSustainPedal, furthest));
    }
}

void KeyboardHands::sourceGone(SourceId source, HandsSink& sink) {
    const auto found = sources_.find(source);
    if (found == sources_.end())
        return;
    endNotes(found->second, kRightHand, sink);
    endNotes(found->second, kPads, sink);
    forgetLeft(found->second);
    pedal(source, 0, sink);
    sources_.erase(source);
}

void KeyboardHands::leftKey(SourceId source, int number, bool down, InputTime at) {
    const auto bit = static_cast<std::size_t>(number);
    Source& from = sources_[source];
    if (from.left[bit] == down)
        return;
    const std::bitset<128> before = leftHeld();
    from.left.set(bit, down);
    const std::bitset<128> held = leftHeld();
    if (held == before) // another source holds the key too
        return;
    settled_ = std::max(settled_, at + kChordSettle);
    const int pitch = number % kPitchClasses;
    if (down) {
        fresh_.set(bit);
        alonePitch_ = before.none() || alonePitch_ == pitch ? pitch : -2;
    } else {
        fresh_ &= held;
    }
    const unsigned pitches = pitchClasses(held);
    const int count = std::popcount(pitches);
    // Only keys pressed since the last reading taken make a new one: releasing keeps the chord.
    std::optional<ChordChoice> reading;
    if (count >= 3 && (held & fresh_).any())
        reading = recognizeChord(held);
    else if (down && count == 1 && alonePitch_ == pitch)
        reading = recognizeChord(held);
    if (reading) {
        reading_ = reading;
        readingFull_ = count >= 3;
    } else if (down) {
        reading_.reset();
    }
}

void KeyboardHands::forgetLeft(Source& source) {
    source.left.reset();
    fresh_ &= leftHeld();
}

std::optional<ChordChoice> KeyboardHands::take() {
    fresh_.reset();
    return std::exchange(reading_, std::nullopt);
}

std::optional<ChordChoice> KeyboardHands::advance(InputTime now, HandsSink& sink) {
    for (auto it = sources_.begin(); it != sources_.end();) {
        const auto next = std::next(it);
        if (it->second.sensing && now >= it->second.heard + kSensingTimeout)
            sourceGone(it->first, sink);
        it = next;
    }
    if (reading_ && now >= settled_)
        return take();
    return std::nullopt;
}

std::optional<ChordChoice> KeyboardHands::atStep(InputTime now, HandsSink& sink) {
    if (auto chord = advance(now, sink))
        return chord;
    if (reading_ && readingFull_)
        return take();
    return std::nullopt;
}

std::optional<InputTime> KeyboardHands::nextDeadline() const {
    std::optional<InputTime> next;
    if (reading_)
        next = settled_;
    for (const auto& [id, source] : sources_)
        if (source.sensing && (!next || source.heard + kSensingTimeout < *next))
            next = source.heard + kSensingTimeout;
    return next;
}

std::bitset<128> KeyboardHands::leftHeld() const {
    std::bitset<128> held;
    for (const auto& [id, source] : sources_)
        held |= source.left;
    return held;
}

} // namespace velmor
