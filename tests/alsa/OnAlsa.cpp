// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/alsa/OnAlsa.h"

#include "tests/support/EndsThroughTheBox.h"
#include "tests/support/ProgramPaths.h"

namespace velmor::test {

std::vector<MidiBytes> noteOnsOf(const std::vector<int>& notes) {
    std::vector<MidiBytes> messages;
    for (int note : notes)
        messages.push_back({0x90, static_cast<std::uint8_t>(note), 127});
    return messages;
}

std::vector<std::string> hex(const std::vector<MidiBytes>& messages) {
    std::vector<std::string> text;
    for (const MidiBytes& message : messages)
        text.push_back(hexBytes(message));
    return text;
}

std::vector<MidiBytes> concat(std::vector<MidiBytes> first, const std::vector<MidiBytes>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

::testing::AssertionResult Peer::up() {
    if (!tap.ok())
        return ::testing::AssertionFailure() << tap.failure();
    dump = std::make_unique<AseqDump>(tap);
    if (!dump->ok())
        return ::testing::AssertionFailure() << "aseqdump did not come up: " << dump->output();
    return ::testing::AssertionSuccess();
}

RunningVelmor::Launch asOnTheDesktop(const std::map<std::string, std::string>& env) {
    RunningVelmor::Launch launch;
    launch.withJack = false;
    launch.env = env;
    // The sanitized build under emulation takes several seconds to show its window.
    launch.windowTimeout = std::chrono::seconds(60);
    return launch;
}

::testing::AssertionResult tapProgram(SequencerTap& tap, SeqAddress& port) {
    const auto found = tap.waitForPort("VELMOR", "VELMOR", kWait);
    if (!found)
        return ::testing::AssertionFailure() << "the program has no port on the sequencer";
    port = *found;
    if (!tap.listen(port))
        return ::testing::AssertionFailure() << "cannot listen to the program's port";
    return ::testing::AssertionSuccess();
}

void exitProgram(RunningVelmor& velmor) {
    ASSERT_TRUE(endsThroughTheBox(velmor, kWait, kWait));
}

void expectNothingPrinted(const RunningVelmor& velmor) {
    EXPECT_EQ(velmor.standardOutput(), "");
    EXPECT_EQ(velmor.errorsBesideTakes(), "");
}

const std::string kHint =
    " may make no sound (a MIDI keyboard or interface, for one, passes the notes on and plays "
    "none itself); to hear the built-in synthesizer instead, run velmor --output builtin\n";

std::optional<RunResult> listOutputs(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"env", "-u", "DISPLAY", VELMOR_BINARY, "--list-outputs"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, {}, kWait);
}

std::string addressOf(SeqAddress port) {
    return std::to_string(port.client) + ":" + std::to_string(port.port);
}

} // namespace velmor::test
