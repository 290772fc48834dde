// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/ChordRecognition.h"
#include "sound/MidiStream.h"

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>

namespace velmor {

// Notes below this are the left hand's (G3 = 55, where most arranger keyboards split).
inline constexpr int kDefaultSplit = 55;

// What the keyboard's messages do: notes to sound, keys to show, a chord to read.
class HandsSink {
public:
    virtual ~HandsSink() = default;
    // A message for the output, as a short message (status in the low byte), on channel 1:
    // a note-on, a note-off or the sustain pedal.
    virtual void send(std::uint32_t message) = 0;
    // A note of the right hand is now held on some keyboard (true) or on none (false).
    virtual void keyHeld(int note, bool held) = 0;
    // A key of the left hand went down: the chord is read once the hand has settled
    // (settledChord()), a short wait after the last such call.
    virtual void leftHandStruck() = 0;
};

// A MIDI keyboard split in two: at and above the split, its notes sound on channel 1 with
// their own velocity, note-off and sustain pedal; below it, they choose the chord. Notes are
// kept per source, so that a source that goes away ends every note it started.
class KeyboardHands {
public:
    explicit KeyboardHands(int split = kDefaultSplit) : split_(split) {}

    int split() const { return split_; }

    // One message from `source`, on any channel. A note-on of velocity 0 is a note-off; a
    // note-off of a note the source did not start, and every other message but the sustain
    // pedal, sends nothing.
    void receive(SourceId source, const MidiMessage& message, HandsSink& sink);
    // `source` went away (unplugged, disconnected): every note it started ends, its pedal is
    // let go, its left-hand keys count as released. The chord stays.
    void sourceGone(SourceId source, HandsSink& sink);

    // The chord of the left hand as it stood when its last key went down (keys released since
    // do not change it: releasing the keys keeps the chord); nullopt when that names none.
    std::optional<ChordChoice> settledChord() const;

private:
    struct Source {
        std::bitset<128> right; // notes it started and has not ended
        std::bitset<128> left;  // left-hand keys it holds
        bool pedal = false;     // its sustain pedal is down
    };
    void endRight(Source& source, int note, std::uint8_t velocity, HandsSink& sink);
    std::bitset<128> leftHeld() const;

    int split_;
    std::map<SourceId, Source> sources_;
    std::uint8_t rightCount_[128] = {}; // sources holding each right-hand note
    std::bitset<128> struck_;           // the left hand at its last key down
};

} // namespace velmor
