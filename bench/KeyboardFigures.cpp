// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A MIDI keyboard playing the program on JACK: velmor_jack_keyboard (JackKeyboard) as a
// physical MIDI capture port, which the program's input connects itself, each event dated by
// the server frame of the cycle it was written in.
//
// To sound: no MIDI peer, so that the built-in synthesizer plays; from the note-on's frame to
// its onset at the capture client's frames (HeardOnset), notes far apart, each released after
// 300 ms. The chord: jack_midi_dump as the peer, the accompaniment started at the first style's
// 199 ms steps; the left hand's chords alternate between C and D (whose patterns share no
// note), 40 of them at random phases of the step, and each is timed from the frame of its last
// key to the first note-on of the new chord's pattern at the peer, against the first step at
// least kStepLead after that key, as heard at the peer: the chord must be heard at that step.
#include "bench/Figures.h"

#include "accompaniment/Chords.h"
#include "accompaniment/Patterns.h"
#include "bench/Plan.h"
#include "bench/Report.h"
#include "sound/NoteMessage.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/HeardOnset.h"
#include "tests/support/JackClock.h"
#include "tests/support/JackKeyboard.h"
#include "tests/support/ProcStats.h"
#include "tests/support/RunningVelmor.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::RunningVelmor;
using test::waitUntil;

namespace {

constexpr const char* kKeyboardClient = "velmor-bench-keys";
constexpr const char* kInputPort = "VELMOR-keyboard:in";
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kVelocity = 100;

bool listed(const test::JackServer& jack, const std::string& port) {
    const auto ports = jack.ports().value_or(std::vector<std::string>{});
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// The keyboard plugged in once the program's input is up, and connected by the program; null
// when the keyboard itself did not start. An input that never shows or never connects it is
// the program's failure: its notes then go unheard, and count so.
std::unique_ptr<test::JackKeyboard> plugIn(RunningVelmor& velmor) {
    const test::JackServer& jack = velmor.jack();
    if (!waitUntil([&] { return listed(jack, kInputPort); }, 20s))
        progress(std::string("  no ") + kInputPort +
                 " on the server; the program said: " + velmor.errorOutput());
    auto keyboard = std::make_unique<test::JackKeyboard>(jack, kKeyboardClient);
    if (!keyboard->ok()) {
        progress("  the keyboard did not start: " + keyboard->log());
        return nullptr;
    }
    if (!keyboard->connectedTo(kInputPort, 10s))
        progress("  the program did not connect " + keyboard->portName() +
                 " within 10 s; it said: " + velmor.errorOutput());
    return keyboard;
}

void keyboardToSound() {
    progress("keyboard: a MIDI keyboard's note to the built-in synthesizer's sound on JACK, " +
             std::to_string(plan.soundNotes) + " notes about 1.2 s apart");
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    RunningVelmor velmor(launch);
    if (!velmor.ok()) {
        progress("  " + velmor.failure());
        return;
    }
    const std::string server = velmor.jack().name();
    JackClock clock(server);
    test::AudioCapture tap(server);
    if (!clock.ok() || !tap.ok() || tap.connect("VELMOR", 20s).empty()) {
        progress("  the clock, the capture or the program's audio output did not come up; it "
                 "said: " +
                 velmor.errorOutput());
        return;
    }
    const auto keyboard = plugIn(velmor);
    if (!keyboard)
        return;
    report(Figure::keyboard_jack_period_ms, 1000.0 * tap.period() / tap.sampleRate());
    std::this_thread::sleep_for(1s);

    std::mt19937 random(20270101);
    std::uniform_int_distribution<int> gapMs(1000, 1400);
    std::vector<double> latencies;
    std::vector<std::uint32_t> sent;
    int unsent = 0;
    for (int i = 0; i < plan.soundNotes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
        const auto note = static_cast<std::uint8_t>(60 + i % 16);
        if (const auto on = keyboard->playTimed({kNoteOn, note, kVelocity}))
            sent.push_back(on->frame);
        else
            ++unsent;
        std::this_thread::sleep_for(300ms);
        keyboard->playTimed({kNoteOff, note, 64});
    }
    std::this_thread::sleep_for(500ms);
    for (const std::uint32_t frame : sent)
        if (const auto heard = heardOnsetAt(tap, clock, frame))
            latencies.push_back(1000.0 * (heard->frame - frame) / tap.sampleRate());
        else
            progress("  no onset within 300 ms of the note-on at frame " + std::to_string(frame));
    if (unsent > 0)
        progress("  " + std::to_string(unsent) + " note-ons the keyboard did not report sent");
    reportHeard(Figure::keyboard_to_sound_jack, latencies,
                static_cast<std::size_t>(plan.soundNotes) - latencies.size());
    tap.disconnect();
}

// The MIDI notes the first style plays for chord option `chord` (kChordTable's order).
std::set<int> patternNotes(std::size_t chord) {
    ChordTones tones;
    EvaluateChord(tones, chord, Tone::Standard);
    StepTable table{};
    fillStepTable(table, 0, tones);
    std::set<int> notes;
    for (int slot = 1; slot < kStyles[0].slotCount; ++slot)
        if (const auto message = noteOnMessage(table[static_cast<std::size_t>(slot)]))
            notes.insert(static_cast<int>((*message >> 8) & 0x7F));
    return notes;
}

struct LeftHand {
    std::size_t chord;                // its option, in kChordTable
    std::array<std::uint8_t, 3> keys; // below the split
};
// C (G2 C3 E3) and D (A2 D3 F#3): no note of one's pattern is in the other's.
constexpr LeftHand kChords[] = {{0, {43, 48, 52}}, {3, {45, 50, 54}}};

// A chord whose last key comes this long before a step is heard at that step.
constexpr std::chrono::milliseconds kStepLead{5};

void chordToAccompaniment() {
    const int chords = std::max(4, plan.soundNotes);
    progress("keyboard: a left-hand chord to the first note of its pattern at jack_midi_dump, " +
             std::to_string(chords) + " chords about 1.2 s apart, 199 ms steps");
    RunningVelmor velmor;
    if (!velmor.ok()) {
        progress("  " + velmor.failure());
        return;
    }
    const std::string server = velmor.jack().name();
    // A second receiver on the program's output, registered once it has chosen its peer.
    JackClock clock(server);
    if (!clock.ok() || !clock.listen("VELMOR")) {
        progress("  the clock did not connect to the program's output");
        return;
    }
    const auto keyboard = plugIn(velmor);
    if (!keyboard)
        return;
    const int rate = velmor.jack().sampleRate();
    const double periodMs = 1000.0 * velmor.jack().period() / rate;
    // The first style sets the tempo to its preset (199 ms steps); the first chord is set
    // before the accompaniment starts.
    const auto first = keyboard->playTimed({kNoteOn, kChords[0].keys[0], kVelocity});
    for (std::size_t k = 1; k < 3; ++k)
        keyboard->playTimed({kNoteOn, kChords[0].keys[k], kVelocity});
    for (const std::uint8_t key : kChords[0].keys)
        keyboard->playTimed({kNoteOff, key, 64});
    if (!first || !velmor.click("optPerformance(0)") || !velmor.click("cmdMelodyStart")) {
        progress("  the keyboard or the clicks to start the accompaniment failed");
        return;
    }
    std::this_thread::sleep_for(1500ms);

    struct Played {
        std::size_t chord;
        std::uint32_t firstKey;
        std::uint32_t lastKey;
    };
    std::vector<Played> played;
    int unsent = 0;
    std::mt19937 random(20270102);
    std::uniform_int_distribution<int> gapMs(1000, 1400);
    for (int i = 0; i < chords; ++i) {
        const LeftHand& hand = kChords[(i + 1) % 2];
        std::optional<test::JackKeyboard::Sent> firstKey;
        std::optional<test::JackKeyboard::Sent> lastKey;
        for (const std::uint8_t key : hand.keys) {
            lastKey = keyboard->playTimed({kNoteOn, key, kVelocity});
            if (!firstKey)
                firstKey = lastKey;
        }
        if (firstKey && lastKey)
            played.push_back({hand.chord, firstKey->frame, lastKey->frame});
        else
            ++unsent;
        std::this_thread::sleep_for(300ms);
        for (const std::uint8_t key : hand.keys)
            keyboard->playTimed({kNoteOff, key, 64});
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
    }
    velmor.click("cmdMelodyEnd");
    std::this_thread::sleep_for(300ms);

    std::vector<JackClock::Event> noteOns;
    for (const JackClock::Event& event : clock.events())
        if (event.size == 3 && (event.bytes[0] & 0xF0) == kNoteOn && event.bytes[2] > 0)
            noteOns.push_back(event);
    // The step as the peer heard it.
    std::vector<double> steps;
    for (std::size_t n = 1; n < noteOns.size(); ++n)
        steps.push_back(1000.0 * (noteOns[n].frame - noteOns[n - 1].frame) / rate);
    report(Figure::keyboard_chord_step, percentile(steps, 50));

    const auto lead =
        static_cast<std::uint32_t>(static_cast<double>(kStepLead.count()) * rate / 1000.0);
    // Notes reach the peer one period after the tick that hands them over.
    const auto handOver = static_cast<std::uint32_t>(velmor.jack().period());
    std::vector<double> latencies;
    std::vector<double> afterTick;
    int missing = unsent;
    int late = 0;
    for (std::size_t c = 0; c < played.size(); ++c) {
        const Played& chord = played[c];
        const std::set<int> notes = patternNotes(chord.chord);
        // The chord before it playing when its last key went down: else there is no change
        // to hear (the chord before was never taken, and the pattern may be this one's all
        // along).
        const auto before = std::find_if(noteOns.rbegin(), noteOns.rend(), [&](const auto& event) {
            return event.frame <= chord.lastKey;
        });
        if (before == noteOns.rend() || notes.contains(before->bytes[1])) {
            progress("  chord " + std::to_string(c) + ": the pattern before it was not the " +
                     "other chord's");
            ++missing;
            continue;
        }
        const std::uint32_t until = c + 1 < played.size()
                                        ? played[c + 1].firstKey
                                        : chord.lastKey + static_cast<std::uint32_t>(rate);
        const auto heard = std::find_if(noteOns.begin(), noteOns.end(), [&](const auto& event) {
            return event.frame > chord.lastKey && event.frame < until &&
                   notes.contains(event.bytes[1]);
        });
        // The step due to play it: the first at least kStepLead after its last key.
        const auto due = std::find_if(noteOns.begin(), noteOns.end(), [&](const auto& event) {
            return event.frame >= chord.lastKey + lead + handOver;
        });
        if (heard == noteOns.end() || due == noteOns.end()) {
            progress("  chord " + std::to_string(c) + ": no note-on of its pattern before the " +
                     "next chord");
            ++missing;
            continue;
        }
        const double ms = 1000.0 * (heard->frame - chord.lastKey) / rate;
        const double dueMs = 1000.0 * (due->frame - chord.lastKey) / rate;
        latencies.push_back(ms);
        afterTick.push_back(ms - dueMs);
        if (heard->frame > due->frame) {
            progress("  chord " + std::to_string(c) + ": " + number(ms) + " ms, its step due " +
                     number(dueMs) + " ms after the last key");
            ++late;
        }
    }
    reportSpread(Figure::keyboard_chord_to_accompaniment, latencies);
    reportSpread(Figure::keyboard_chord_to_accompaniment_after_due_step, afterTick);
    report(Figure::keyboard_chord_to_accompaniment_chords_missing, missing);
    report(Figure::keyboard_chord_to_accompaniment_chords_late, late);
    report(Figure::keyboard_chord_hand_over_period, periodMs);
}

} // namespace

void keyboardFigures() {
    keyboardToSound();
    chordToAccompaniment();
}

} // namespace velmor::bench
