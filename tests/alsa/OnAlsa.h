// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/MidiMessages.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Sequencer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the guest's tests of the program on the sequencer share: the peer, the program started
// as a desktop starts it, its ports, its exit and its list of outputs.
namespace velmor::test {

// Under emulation every step is several times slower than on the host.
inline constexpr std::chrono::seconds kWait{30};

std::vector<MidiBytes> noteOnsOf(const std::vector<int>& notes);
// Messages as hex text ("b0 40 00"), so that a failed comparison reads as MIDI.
std::vector<std::string> hex(const std::vector<MidiBytes>& messages);
std::vector<MidiBytes> concat(std::vector<MidiBytes> first, const std::vector<MidiBytes>& second);

// A sequencer, a tap and aseqdump, up before the program starts.
struct Peer {
    SequencerTap tap;
    std::unique_ptr<AseqDump> dump;

    ::testing::AssertionResult up();
};

// The program started as a desktop starts it: with nothing chosen for it, so that it finds
// the ALSA sequencer (or JACK) itself. `env` is added to its environment.
RunningVelmor::Launch asOnTheDesktop(const std::map<std::string, std::string>& env = {});

// The program's output port on the sequencer (its client "VELMOR", port "VELMOR"; its input is
// a client of the same name), which the tap then listens to.
::testing::AssertionResult tapProgram(SequencerTap& tap, SeqAddress& port);

// Clicks E X I T, dismisses the closing box and waits for the end: status 0.
void exitProgram(RunningVelmor& velmor);

// Whatever the case, a program started from a menu has no terminal to write to.
void expectNothingPrinted(const RunningVelmor& velmor);

// What --list-outputs writes on stderr after naming an entry that may make no sound.
extern const std::string kHint;

// `velmor --list-outputs ARGUMENTS` from a terminal without a desktop.
std::optional<RunResult> listOutputs(const std::vector<std::string>& arguments = {});

// "client:port".
std::string addressOf(SeqAddress port);

} // namespace velmor::test
