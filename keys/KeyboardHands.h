// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/ChordRecognition.h"
#include "sound/MidiStream.h"

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace velmor {

// Notes below this are the left hand's (G3 = 55, where most arranger keyboards split).
inline constexpr int kDefaultSplit = 55;

// The clock a keyboard's events are dated by (CLOCK_MONOTONIC), and a moment on it.
using InputClock = std::chrono::steady_clock;
using InputTime = InputClock::time_point;

// A hand's keys reach the port one by one, up to 30 ms apart from the first to the last: a
// chord is taken for good this long after the hand's last change, so that A, C and E played
// together give A minor and never A major (A alone) on the way.
inline constexpr std::chrono::milliseconds kChordSettle{35};
// A source that sends active sensing and then nothing for this long is taken as unplugged.
inline constexpr std::chrono::milliseconds kSensingTimeout{300};
// Drum pads play on MIDI channel 10 (9 counted from 0).
inline constexpr int kDrumChannel = 9;

// What the keyboard's messages do: notes to sound, keys to show, buttons pressed.
class HandsSink {
public:
    virtual ~HandsSink() = default;
    // A message for the output: a note-on, a note-off or the sustain pedal on channel 1, or a
    // drum pad's note on channel 10.
    virtual void send(const MidiMessage& message) = 0;
    // A note of the right hand is now held on some keyboard (true) or on none (false).
    virtual void keyHeld(int note, bool held) = 0;
    // The keyboard's Start or Continue button (true), or its Stop (false).
    virtual void startStop(bool start) = 0;
};

// A MIDI keyboard split in two, read on the events' own times: at and above the split, its
// notes sound on channel 1 with their own velocity, note-off and sustain pedal; below it, they
// choose the chord; on channel 10 they are drum pads, sounding on channel 10 wherever they
// are. Notes are kept per source, so that a source that goes away, overflows, stops its
// active sensing or sends All Notes Off ends every note it started.
//
// The left hand is read again whenever the keys held change. A reading counts when it names a
// chord of three or more pitch classes, or when one key was pressed alone and is held; a key
// going down that names nothing cancels a reading not yet taken (A then C on the way to A C E
// never leaves A major), keys let go before a reading is taken leave it standing (a chord
// played short counts), and releasing keys never changes the chord (C E G let go key by key
// stays C), while a release that leaves newly pressed keys naming a chord counts (a legato
// change from G2 C3 E3 to A2 C3 F3 is F). A reading is taken kChordSettle after the hand's last
// change (advance()), or at an accompaniment step when it already names a chord of three or
// more pitch classes (atStep()).
class KeyboardHands {
public:
    explicit KeyboardHands(int split = kDefaultSplit) : split_(split) {}

    int split() const { return split_; }

    // One message from `source` at `at`, on any channel. A note-on of velocity 0 is a
    // note-off; a note-off of a note the source did not start, and every message but notes,
    // the sustain pedal, the channel mode messages, Start, Continue and Stop, sends nothing.
    void receive(SourceId source, const MidiMessage& message, InputTime at, HandsSink& sink);
    // `source` went away (unplugged, disconnected): every note it started ends, its pedal is
    // let go, its left-hand keys count as released. The chord stays.
    void sourceGone(SourceId source, HandsSink& sink);
    // The input lost events of `source`: what it holds can no longer be known, so it ends as
    // a source that went away does, and plays on with its next message.
    void overflow(SourceId source, HandsSink& sink) { sourceGone(source, sink); }

    // What is due by `now`: sources whose active sensing stopped are ended, and a reading
    // settled since the last call is taken. The chord to apply, if one was taken.
    std::optional<ChordChoice> advance(InputTime now, HandsSink& sink);
    // An accompaniment step at `now`: advance(), and else a reading still settling that
    // already names a chord of three or more pitch classes, taken for this step.
    std::optional<ChordChoice> atStep(InputTime now, HandsSink& sink);
    // The next moment advance() has something to do; nullopt while nothing waits.
    std::optional<InputTime> nextDeadline() const;
    // A reading of the left hand waits to be taken.
    bool settling() const { return reading_.has_value(); }

private:
    // Where a sounding note plays: the right hand on channel 1, or a pad on channel 10.
    enum Lane : std::size_t { kRightHand, kPads, kLanes };
    struct Source {
        std::array<std::bitset<128>, kLanes> notes; // notes it started and has not ended
        std::bitset<128> left;                      // left-hand keys it holds
        std::uint8_t pedal = 0;                     // its sustain pedal's last value
        bool sensing = false;                       // it sends active sensing
        InputTime heard{};                          // its last message
    };
    void note(SourceId source, Lane lane, int note, bool on, std::uint8_t velocity,
              HandsSink& sink);
    void endNote(Source& source, Lane lane, int note, std::uint8_t velocity, HandsSink& sink);
    void endNotes(Source& source, Lane lane, HandsSink& sink);
    void pedal(SourceId source, std::uint8_t value, HandsSink& sink);
    void leftKey(SourceId source, int note, bool down, InputTime at);
    void forgetLeft(Source& source);
    std::optional<ChordChoice> take();
    std::bitset<128> leftHeld() const;

    int split_;
    std::map<SourceId, Source> sources_;
    std::uint8_t holders_[kLanes][128] = {}; // sources holding each note
    std::uint8_t pedalSent_ = 0;             // the pedal's value as last sent

    // The left hand's reading.
    std::bitset<128> fresh_;             // keys pressed since the last reading taken, held
    int alonePitch_ = -1;                // the one pitch class pressed since the hand was empty
    std::optional<ChordChoice> reading_; // a reading not yet taken
    bool readingFull_ = false;           // it names three pitch classes or more
    InputTime settled_{};                // when it is taken for good
};

} // namespace velmor
