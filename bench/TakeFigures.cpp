// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Takes: what keeping them costs the key's way to sound, and how far the journal lags.
//
// The same MIDI keyboard's note to the built-in synthesizer's sound on JACK as the keyboard's
// figure (velmor_jack_keyboard, no MIDI peer, notes about 1.2 s apart), in one run of the
// bench: the program keeping its takes (into a folder of the bench's own), then with
// --no-takes, then again each way, half the notes each time, so that a machine that gets
// busier during the run weighs on both alike. While the takes are kept, the journal's size is
// watched (every 0.2 ms) after each note-on the keyboard reports written, until the record of
// the note is on the disk: the journal's delay behind the last note.
#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "takes/Journal.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/HeardOnset.h"
#include "tests/support/JackClock.h"
#include "tests/support/JackKeyboard.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::RunningVelmor;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKeyboardClient = "velmor-bench-takes-keys";
constexpr const char* kInputPort = "VELMOR-keyboard:in";
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kVelocity = 100;

bool listed(const test::JackServer& jack, const std::string& port) {
    const auto ports = jack.ports().value_or(std::vector<std::string>{});
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// The size of the take's journal in `folder`'s .journal, or 0 while there is none.
std::uintmax_t journalSize(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/.journal", error))
        if (entry.path().extension() == ".journal")
            return entry.file_size(error);
    return 0;
}

struct Measured {
    std::vector<double> toSound;
    std::size_t unheard = 0;
    std::vector<double> journalDelay;
    std::size_t neverJournaled = 0;
};

// One program, `notes` notes: kept takes into a folder of its own, or --no-takes.
void measure(bool keepTakes, int notes, std::mt19937& random, Measured& measured) {
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    if (!keepTakes)
        launch.command = {VELMOR_BINARY, "--no-takes"};
    RunningVelmor velmor(launch);
    if (!velmor.ok()) {
        progress("  " + velmor.failure());
        measured.unheard += static_cast<std::size_t>(notes);
        return;
    }
    const std::string server = velmor.jack().name();
    JackClock clock(server);
    test::AudioCapture tap(server);
    if (!clock.ok() || !tap.ok() || tap.connect("VELMOR", 20s).empty() ||
        !waitUntil([&] { return listed(velmor.jack(), kInputPort); }, 20s)) {
        progress("  the clock, the capture, the program's audio output or its input did not "
                 "come up; it said: " +
                 velmor.errorOutput());
        measured.unheard += static_cast<std::size_t>(notes);
        return;
    }
    test::JackKeyboard keyboard(velmor.jack(), kKeyboardClient);
    if (!keyboard.ok() || !keyboard.connectedTo(kInputPort, 10s)) {
        progress("  the keyboard did not start or was not connected: " + keyboard.log());
        measured.unheard += static_cast<std::size_t>(notes);
        return;
    }
    std::this_thread::sleep_for(1s);
    const std::string folder = velmor.takesFolder();
    std::uniform_int_distribution<int> gapMs(1000, 1400);
    std::vector<std::uint32_t> sent;
    for (int i = 0; i < notes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
        const auto note = static_cast<std::uint8_t>(60 + i % 16);
        const std::uintmax_t before = keepTakes ? journalSize(folder) : 0;
        const auto on = keyboard.playTimed({kNoteOn, note, kVelocity});
        const auto written = Clock::now();
        if (on)
            sent.push_back(on->frame);
        else
            ++measured.unheard;
        if (keepTakes) {
            // The note's record in the journal; the program wrote it after the keyboard's cycle.
            bool journaled = false;
            while (!journaled && Clock::now() < written + 2s) {
                journaled = journalSize(folder) >= before + kJournalRecordSize;
                if (!journaled)
                    std::this_thread::sleep_for(200us);
            }
            if (journaled)
                measured.journalDelay.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - written).count());
            else
                ++measured.neverJournaled;
        }
        std::this_thread::sleep_until(written + 300ms);
        keyboard.playTimed({kNoteOff, note, 64});
    }
    std::this_thread::sleep_for(500ms);
    for (const std::uint32_t frame : sent)
        if (const auto heard = heardOnsetAt(tap, clock, frame))
            measured.toSound.push_back(1000.0 * (heard->frame - frame) / tap.sampleRate());
        else
            ++measured.unheard;
    tap.disconnect();
}

} // namespace

void takeFigures() {
    const int half = std::max(1, plan.soundNotes / 2);
    progress("takes: a MIDI keyboard's note to the built-in synthesizer's sound on JACK, kept "
             "and --no-takes, twice each way, " +
             std::to_string(half) + " notes each time; the journal's delay behind each note");
    std::mt19937 random(20270105);
    Measured kept;
    Measured none;
    for (int round = 0; round < 2; ++round) {
        measure(true, half, random, kept);
        measure(false, half, random, none);
    }
    reportHeard(Figure::takes_key_to_sound_kept, kept.toSound, kept.unheard);
    reportHeard(Figure::takes_key_to_sound_none, none.toSound, none.unheard);
    reportSpread(Figure::takes_journal_delay, kept.journalDelay, false);
    report(Figure::takes_journal_notes_missing, static_cast<double>(kept.neverJournaled));
}

} // namespace velmor::bench
