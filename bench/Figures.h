// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The measurements of ./bench.sh, one file each, named for what it measures. Each prints its
// figures through report() as it goes; table() then sets them against floors and targets.

#include "bench/Report.h"
#include "tests/support/AlsaCapture.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/HeardOnset.h"
#include "tests/support/JackClock.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Tone.h"
#include "tests/support/XTestKeys.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {
class AudioCapture;
class Xvfb;
} // namespace velmor::test

namespace velmor::bench {

// The rig the measurements run on (tests/support), by the names they use.
using test::AlsaCapture;
using test::BenchProgram;
using test::CpuSplit;
using test::droppedCount;
using test::echo;
using test::exitThroughTheBox;
using test::findOnset;
using test::FirstFrame;
using test::heardOnset;
using test::HeardOnset;
using test::heardOnsetAt;
using test::Input;
using test::isNoteOn;
using test::JackClock;
using test::KeepTyping;
using test::kOnsetKeys;
using test::kOverTail;
using test::kSilence;
using test::kTailWindowMs;
using test::notesIn;
using test::onHarness;
using test::Onset;
using test::percentile;
using test::policyText;
using test::portListed;
using test::ProcSample;
using test::ProgramLog;
using test::programOptions;
using test::ProgramRun;
using test::readLog;
using test::realTime;
using test::residentKb;
using test::said;
using test::sampleProcess;
using test::samplesFor;
using test::serverMessages;
using test::startWatched;
using test::statusKb;
using test::steadyNowNs;
using test::threadDeltas;
using test::ThreadPolicy;
using test::XTestKeys;

// Floors.cpp: the step error of a bare sleeping loop, and the wakes of a Qt window's 1 ms timer.
void sleepFloor();
void timerFloor(const test::Xvfb& xvfb, double seconds);

// StartupFigures.cpp: exec to first frame of the program and of the minimal window, empty and
// with a line of text, with the resident memory once they idle; and where the time goes, from
// the moments the benchmark's build marks in runs of its own among them.
void startup(test::Xvfb& xvfb, test::JackServer& jack, FirstFrame& watcher);

// PeerFigures.cpp: what the JACK peer heard of the scripted run, paired with what was sent.
struct HeardNotes {
    std::vector<JackClock::Event> heard;              // note-ons at the server's frames
    std::vector<std::optional<std::int64_t>> heardNs; // each on the steady clock
    std::vector<std::optional<std::size_t>> heardOf;  // per sent note: its index in heard
};
HeardNotes peerFigures(const ProgramRun& run, const JackClock& clock);

// StepFigures.cpp: the accompaniment's step error, handed over and heard.
void stepFigures(const ProgramRun& run, const HeardNotes& peer);

// KeyFigures.cpp: click and typed key to the hand-over and to the peer, and a click's parts.
void keyFigures(const ProgramRun& run, const HeardNotes& peer);

// UsageFigures.cpp: CPU and wakes idle and at 1 ms steps.
void usageFigures(const ProgramRun& run);

// SoundFigures.cpp: key to the built-in synthesizer's sound, on a JACK server of its own with
// no MIDI peer; and exec to the first sound of a key pressed as soon as the window maps.
void soundFigures(test::Xvfb& xvfb, FirstFrame& watcher);
// The same: the sound back after the program's JACK server is killed and started again, each
// time on a server of its own.
void soundBackFigures(test::Xvfb& xvfb, FirstFrame& watcher);
// Two copies through a storm of JACK server stops, and their return.
void soundStormFigures(test::Xvfb& xvfb);

// HungServerFigures.cpp: a JACK server stopped (SIGSTOP): exec to the window started on it,
// the exit while the synthesizer waits for it, the stall's line under a playing copy, sound
// heard late once it goes on, and the exit while it stalls.
void hungServerFigures(test::Xvfb& xvfb, FirstFrame& watcher);

// ModuleFigures.cpp: the built-in synthesizer's module alone, loaded in the harness on the
// sound's JACK server: send to sound from silence, the messages its queue dropped, its audio
// threads' scheduling; and its close once its server has been killed, each on a server of
// its own (after the sound's server has gone: see bench_run.cpp).
void moduleFigures(const test::JackServer& jack, const JackClock& clock, test::AudioCapture& tap);
void serverGoneFigures();

// ExitFigures.cpp: the benchmark's build on the built-in synthesizer flooded with keys, once
// it plays and while it loads, and the count its exit line says it dropped; the program's exit
// (E X I T, its box dismissed) with its JACK server up and gone.
void exitFigures(const test::Xvfb& xvfb);

// MidiSpacingFigures.cpp: the JACK MIDI output, in the harness, against jack_midi_dump on a
// server of its own: notes sent 1.5 periods apart keep their spacing.
void midiSpacingFigures();

// GuestSoundFigures.cpp: key to sound in the QEMU guest on plain ALSA (dmix on the loopback
// card) or on PipeWire, measured inside the guest (guestSoundFigures, path "alsa" or
// "pipewire"), and the host's side that runs the guest and takes its figures over.
void guestSoundFigures(const std::string& path);
void guestFigures(const std::string& path, bool quick);
// A path's figures, each named for the path.
struct GuestPath {
    Figure keyToSound, overTail, cardPeriod, cardBuffer, cardPeriodMs, cardBufferMs, firstFrame,
        outputRunning, captureOverruns, audio, rtAllowed;
};
#define VELMOR_GUEST_PATH(p)                                                                       \
    {                                                                                              \
        .keyToSound = Figure::sound_key_to_##p, .overTail = Figure::sound_key_to_##p##_over_tail,  \
        .cardPeriod = Figure::sound_##p##_card_period,                                             \
        .cardBuffer = Figure::sound_##p##_card_buffer,                                             \
        .cardPeriodMs = Figure::sound_##p##_card_period_ms,                                        \
        .cardBufferMs = Figure::sound_##p##_card_buffer_ms,                                        \
        .firstFrame = Figure::sound_##p##_first_frame_median,                                      \
        .outputRunning = Figure::sound_##p##_output_running_median,                                \
        .captureOverruns = Figure::sound_##p##_capture_overruns,                                   \
        .audio = Figure::sched_##p##_audio, .rtAllowed = Figure::sched_##p##_rt_allowed            \
    }
inline constexpr GuestPath kGuestAlsa = VELMOR_GUEST_PATH(alsa);
inline constexpr GuestPath kGuestPipeWire = VELMOR_GUEST_PATH(pipewire);
#undef VELMOR_GUEST_PATH

// PipeWireHostFigures.cpp: key to sound and dropouts on a PipeWire session of this machine's
// own (PipeWireHost), the program beside a plain FluidSynth client, and the program's stream
// moved to a new default sink.
void pipewireHostFigures();

// KeyboardFigures.cpp: a MIDI keyboard on JACK, from a note-on written into its port to the
// built-in synthesizer's sound, and from a left-hand chord's last key to the first note of its
// pattern at jack_midi_dump, each on a server of its own.
void keyboardFigures();
// The bound's allowance over the period or the tick, for a MIDI keyboard's note and chord.
constexpr double kKeyboardAllowanceMs = 2.0;
// PipeWireHostFigures.cpp: the same note to sound on a PipeWire session of this machine's
// own, the program and the keyboard on PipeWire's JACK (pw-jack).
void pipewireHostKeyboardFigures();

// RenderFigures.cpp: a three-minute take rendered to FLAC by velmor --render and by
// fluidsynth -F with the same soundfont and settings, taking turns: the seconds each took and
// how many times real time that is.
void renderFigures();

// ScriptedRun.cpp: the scripted run of the benchmark's build, jack_midi_dump its peer, the
// clock listening beside it; the memory of both once the program idles.
ProgramRun runVelmor(const test::Xvfb& xvfb, const test::JackServer& jack,
                     const test::MidiDump& dump, JackClock& clock, FirstFrame& watcher);

// TakeFigures.cpp: a MIDI keyboard's note to sound on JACK with the takes kept and with
// --no-takes, in one run, and the journal's delay behind each note.
void takeFigures();

// Table.cpp: the figures against their floors and targets.
void table();

} // namespace velmor::bench
