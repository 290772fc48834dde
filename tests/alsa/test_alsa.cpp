// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real program on a real kernel ALSA sequencer, in a guest (tests/support/guest): played
// with xdotool under Xvfb, heard by aseqdump on a port of its own, which is then the last
// port the program lists and opens, or by a virtual MIDI card standing in for hardware. A tap
// of the test's own (a port no program lists) watches the program's port or Midi Through, and
// the system's announcements, in delivery order. The loopback sound card records whether the
// built-in synthesizer played, which it must not while a synthesizer or a port is listed.
#include "tests/alsa/OnAlsa.h"
#include "tests/alsa/VirtualMidiCard.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/ProcessFiles.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Recording.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Sequencer.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Bytes = MidiBytes;

// The loopback card's capture side, recording from before the program starts.
::testing::AssertionResult recordTheCard(Recording& recording) {
    if (!recording.start(kWait))
        return ::testing::AssertionFailure() << "arecord did not start: " << recording.log();
    return ::testing::AssertionSuccess();
}

// Something else is listed: the built-in was never loaded and nothing played on the card.
void expectTheBuiltInSilent(RunningVelmor& velmor, const Recording& recording) {
    EXPECT_EQ(builtInSynthModule(velmor.process().pid()), "");
    EXPECT_EQ(openPlaybackDevices(velmor.process().pid()), std::vector<std::string>{});
    const std::vector<float> audio = recording.samples();
    EXPECT_GT(audio.size(), 0u) << recording.log();
    const auto sound = onset(audio, 1e-3f);
    EXPECT_FALSE(sound) << "sound on the card " << double(sound.value_or(0)) / kRecordingRate
                        << " s into the recording";
}

TEST(OnAlsa, AListedSynthesizerGetsExactlyTheNoteOnsAndTheBuiltInStaysSilent) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recordTheCard(recording));
    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    for (const char* key : {"cmddo", "cmddoh", "cmdsi2", "cmddo1", "cmdfa1h"})
        ASSERT_TRUE(velmor.click(key)) << key;
    ASSERT_TRUE(velmor.type("1aArq;/\\0"));
    const std::vector<Bytes> expected = noteOnsOf({60, 61, 83, 48, 54, 60, 55, 71, 76, 75, 76});
    EXPECT_TRUE(peer.dump->waitForMidi(expected.size(), kWait)) << peer.dump->output();
    std::this_thread::sleep_for(500ms); // nothing more may come
    EXPECT_EQ(hex(peer.dump->midi()), hex(expected)) << peer.dump->output();
    expectTheBuiltInSilent(velmor, recording);
    exitProgram(velmor);
    expectNothingPrinted(velmor);
}

TEST(OnAlsa, TheExitResetReachesThePeerBeforeTheClosingBoxAndBeforeThePortIsReleased) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    SeqAddress program;
    ASSERT_TRUE(tapProgram(peer.tap, program));
    ASSERT_TRUE(velmor.click("cmdla"));
    ASSERT_TRUE(peer.dump->waitForMidi(1, kWait)) << peer.dump->output();

    ASSERT_TRUE(velmor.click("cmdexit"));
    const auto box = velmor.waitForBox(kWait);
    ASSERT_TRUE(box) << "no closing box";
    // Taken the moment the box is seen: what the kernel had delivered to the tap by then.
    const std::vector<Bytes> beforeBox = peer.tap.midiFrom(program);
    EXPECT_EQ(hex(beforeBox), hex(concat(noteOnsOf({69}), resetMessages())))
        << "not all before the box";
    ASSERT_TRUE(velmor.dismiss(*box));
    const auto status = velmor.waitForExit(kWait);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);

    // The tap: every message of the program, then its port's exit. The short-lived clients
    // that list the ports at start-up may have had the same number: the exit looked for
    // comes after the first message.
    const std::vector<SeqEvent>& events = peer.tap.events();
    const auto first = std::find_if(events.begin(), events.end(), [&](const SeqEvent& event) {
        return event.kind == SeqEvent::Kind::Midi && event.source == program;
    });
    const auto exit = std::find_if(first, events.end(), [&](const SeqEvent& event) {
        return (event.kind == SeqEvent::Kind::PortExit && event.subject == program) ||
               (event.kind == SeqEvent::Kind::ClientExit && event.subject.client == program.client);
    });
    ASSERT_NE(exit, events.end()) << "the program's port was never released\n" << describe(events);
    EXPECT_EQ(std::count_if(exit, events.end(),
                            [&](const SeqEvent& event) {
                                return event.kind == SeqEvent::Kind::Midi &&
                                       event.source == program;
                            }),
              0)
        << "messages after the port's exit\n"
        << describe(events);
    // The peer: the note, the whole reset, then the end of its connection, and nothing else.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto lines = peer.dump->lines();
            return std::find(lines.begin(), lines.end(), "Port unsubscribed") != lines.end();
        },
        kWait))
        << peer.dump->output();
    std::vector<std::string> expected = hex(concat(noteOnsOf({69}), resetMessages()));
    expected.push_back("Port unsubscribed");
    std::vector<std::string> lines = peer.dump->lines();
    // aseqdump also prints the connection being made, before anything the program sends.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Port subscribed") << peer.dump->output();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected)
        << peer.dump->output();
    expectNothingPrinted(velmor);
}

TEST(OnAlsa, ThePeerKilledMidAccompanimentLeavesTheProgramRunningAndTheExitEndsIt) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    SeqAddress program;
    ASSERT_TRUE(tapProgram(peer.tap, program));
    ASSERT_TRUE(velmor.click("optC"));
    ASSERT_TRUE(velmor.click("optPerformance(0)"));
    ASSERT_TRUE(velmor.click("cmdMelodyStart"));
    ASSERT_TRUE(peer.dump->waitForMidi(3, kWait)) << peer.dump->output();

    peer.dump->kill(SIGKILL);
    // The accompaniment goes on, now to nobody but the tap.
    const std::size_t sent = peer.tap.midiFrom(program).size();
    EXPECT_TRUE(peer.tap.waitForMidi(program, sent + 3, kWait)) << "the accompaniment stopped";
    EXPECT_TRUE(velmor.running()) << velmor.errorOutput();

    const auto start = std::chrono::steady_clock::now();
    exitProgram(velmor);
    // How long E X I T took to end it, box dismissed included: reported, not judged.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty("exit_ms", static_cast<int>(took.count()));
    std::cout << "E X I T to the end of the program: " << took.count() << " ms\n";
    expectNothingPrinted(velmor);
}

TEST(OnAlsa, WithAJackServerAndAJackPeerRunningTooTheSequencerIsUsed) {
    JackServer jack;
    ASSERT_TRUE(jack.ok()) << jack.log();
    MidiDump jackPeer(jack);
    ASSERT_TRUE(jackPeer.ok()) << "jack_midi_dump did not come up";
    Peer peer;
    ASSERT_TRUE(peer.up());
    RunningVelmor velmor(asOnTheDesktop(jack.env()));
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    for (const char* key : {"cmddo", "cmdmi", "cmdsol"})
        ASSERT_TRUE(velmor.click(key)) << key;
    EXPECT_TRUE(peer.dump->waitForMidi(3, kWait)) << peer.dump->output();
    exitProgram(velmor);
    EXPECT_TRUE(peer.dump->waitForMidi(3 + resetMessages().size(), kWait)) << peer.dump->output();
    EXPECT_EQ(hex(peer.dump->midi()), hex(concat(noteOnsOf({60, 64, 67}), resetMessages())));
    EXPECT_EQ(jackPeer.events().size(), 0u) << "notes at the JACK peer";
    expectNothingPrinted(velmor);
}

// A hardware port (a virtual MIDI card, --virmidi) is listed after Midi Through: it is the
// last entry, it gets the notes and the reset, and the built-in is not added.
TEST(OnAlsa, AHardwarePortIsOpenedAndTheBuiltInStaysSilent) {
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    ASSERT_EQ(tap.outputClients(),
              (std::vector<std::string>{"Midi Through", "Virtual Raw MIDI 1-0"}))
        << "the guest should have its virtual MIDI card (--virmidi)";
    RawMidiDump port("hw:CARD=VirMIDI,DEV=0");
    ASSERT_TRUE(port.up(kWait)) << "amidi did not open the card: " << port.output();
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recordTheCard(recording));

    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    for (const char* key : {"cmddo", "cmdla"})
        ASSERT_TRUE(velmor.click(key)) << key;
    EXPECT_TRUE(port.waitForMidi(2, kWait)) << port.output();
    EXPECT_FALSE(velmor.waitForBox(1s)) << "a box came up";
    expectTheBuiltInSilent(velmor, recording);
    exitProgram(velmor);
    EXPECT_TRUE(port.waitForMidi(2 + resetMessages().size(), kWait)) << port.output();
    EXPECT_EQ(hex(port.midi()), hex(concat(noteOnsOf({60, 69}), resetMessages())));
    expectNothingPrinted(velmor);
}

// ---- Where the sound goes, said and chosen ----

// The sequencer's ports as the program lists them, with their client:port; the last marked,
// and aseqdump, no synthesizer VELMOR knows, leads to the built-in. --output by client:port
// then plays to Midi Through instead of aseqdump.
TEST(OnAlsa, TheListShowsTheSequencersPortsByClientAndPortAndOutputTakesOne) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    const std::string dumpLine =
        "\talsa-seq\t" + addressOf(peer.dump->address()) + "\taseqdump:aseqdump\n";
    const std::string throughLine = "\talsa-seq\t14:0\tMidi Through:Midi Through Port-0\n";

    const auto listed = listOutputs();
    ASSERT_TRUE(listed) << "it did not return";
    EXPECT_EQ(listed->status, 0) << listed->err;
    EXPECT_EQ(listed->out, "-" + throughLine + "*" + dumpLine);
    EXPECT_EQ(listed->err, "velmor: aseqdump:aseqdump" + kHint);
    std::cout << "velmor --list-outputs:\n" << listed->out << listed->err;
    // The built-in synthesizer, asked for, plays through ALSA's default device here.
    const auto builtin = listOutputs({"--output", "builtin"});
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->out, "-" + throughLine + "-" + dumpLine +
                                "*\talsa-default\tbuiltin\tVELMOR built-in synthesizer\n");
    EXPECT_EQ(builtin->err, "");

    const SeqAddress through{14, 0};
    ASSERT_TRUE(peer.tap.listen(through)) << "cannot listen to Midi Through";
    RunningVelmor::Launch launch = asOnTheDesktop();
    launch.command = {VELMOR_BINARY, "--output", "14:0"};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(velmor.click("cmdla"));
    EXPECT_TRUE(peer.tap.waitForMidi(through, 1, kWait)) << "nothing came out of Midi Through";
    exitProgram(velmor);
    EXPECT_TRUE(peer.tap.waitForMidi(through, 1 + resetMessages().size(), kWait));
    EXPECT_EQ(hex(peer.tap.midiFrom(through)), hex(concat(noteOnsOf({69}), resetMessages())));
    EXPECT_EQ(peer.dump->midi().size(), 0u) << peer.dump->output();
    expectNothingPrinted(velmor);
}

// A virtual MIDI card (--virmidi) stands in for a USB keyboard: its port is listed last and
// marked, and, as the keyboard it would play from, after the outputs, marked "<" (not with
// --no-midi-in); the line on stderr leads to --output builtin, which plays the built-in: LA at
// 440 Hz on the loopback card, and the card's port gets nothing, not even the exit's reset.
TEST(OnAlsa, AVirtualMidiCardIsMarkedLastAndOutputBuiltinPlaysTheBuiltInInstead) {
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    ASSERT_EQ(tap.outputClients(),
              (std::vector<std::string>{"Midi Through", "Virtual Raw MIDI 1-0"}))
        << "the guest should have its virtual MIDI card (--virmidi)";
    const auto card = tap.findPort("Virtual Raw MIDI 1-0");
    ASSERT_TRUE(card);
    const std::string outputs = "-\talsa-seq\t14:0\tMidi Through:Midi Through Port-0\n"
                                "*\talsa-seq\t" +
                                addressOf(*card) + "\tVirtual Raw MIDI 1-0:VirMIDI 1-0\n";
    const std::string source =
        "<\talsa-seq\t" + addressOf(*card) + "\tVirtual Raw MIDI 1-0:VirMIDI 1-0\n";
    const auto listed = listOutputs();
    ASSERT_TRUE(listed) << "it did not return";
    EXPECT_EQ(listed->status, 0) << listed->err;
    EXPECT_EQ(listed->out, outputs + source);
    EXPECT_EQ(listed->err, "velmor: Virtual Raw MIDI 1-0:VirMIDI 1-0" + kHint);
    std::cout << "velmor --list-outputs:\n" << listed->out << listed->err;
    const auto withoutInput = listOutputs({"--no-midi-in"});
    ASSERT_TRUE(withoutInput) << "it did not return";
    EXPECT_EQ(withoutInput->out, outputs);

    RawMidiDump port("hw:CARD=VirMIDI,DEV=0");
    ASSERT_TRUE(port.up(kWait)) << "amidi did not open the card: " << port.output();
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recordTheCard(recording));
    RunningVelmor::Launch launch = asOnTheDesktop();
    launch.command = {VELMOR_BINARY, "--output", "builtin"};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    EXPECT_FALSE(velmor.waitForBox(1s)) << "a box came up";

    const std::size_t clicked = recording.now();
    ASSERT_TRUE(velmor.click("cmdla"));
    // The first click may come before the soundfont is read, under emulation for long.
    std::optional<std::size_t> start;
    waitUntil(
        [&] {
            start = onset(recording.samples(clicked), 1e-3f);
            return start.has_value();
        },
        90s);
    ASSERT_TRUE(start) << "no sound after a click on LA\n"
                       << velmor.errorOutput() << recording.log();
    *start += clicked;
    const auto frames = [](double seconds) {
        return static_cast<std::size_t>(seconds * kRecordingRate);
    };
    ASSERT_TRUE(recording.waitForSamples(*start + frames(0.4), kWait)) << recording.log();
    const std::vector<float> audio = recording.samples();
    // Past the attack, where the piano tone is steady enough to have one period.
    const auto hz = fundamental(
        std::span<const float>(audio).subspan(*start + frames(0.1), frames(0.3)), kRecordingRate);
    std::cout << "LA with --output builtin: " << (hz ? std::to_string(*hz) : "no pitch") << " Hz\n";
    ASSERT_TRUE(hz) << "no clear pitch in the tone";
    EXPECT_NEAR(*hz, 440.0, 440.0 * 0.01);
    EXPECT_NE(builtInSynthModule(velmor.process().pid()), "");
    exitProgram(velmor);
    std::this_thread::sleep_for(500ms); // anything sent to the card would be there now
    EXPECT_EQ(hex(port.midi()), std::vector<std::string>{}) << port.output();
    expectNothingPrinted(velmor);
}

// With Midi Through alone and no sound card (--no-card), the built-in cannot sound: the notes
// go to Midi Through, the last entry, after one line that says why and what to do. No box:
// something is listed.
TEST(OnAlsa, WithOnlyMidiThroughAndNoSoundCardTheNotesGoToMidiThroughAfterOneLine) {
    ASSERT_FALSE(std::filesystem::exists("/proc/asound/Loopback"))
        << "the guest should have no sound card (--no-card)";
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    // The stock desktop's list: Midi Through alone (the tap is not a port a program lists).
    ASSERT_EQ(tap.outputClients(), std::vector<std::string>{"Midi Through"});
    const SeqAddress through{14, 0};
    ASSERT_TRUE(tap.listen(through)) << "cannot listen to Midi Through";

    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    // A warning would come before the main window: the first window must be the main one.
    const auto geometry = velmor.xdo().geometry(velmor.window());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 672);
    EXPECT_EQ(geometry->height, 210);
    for (const char* key : {"cmddo", "cmdla"})
        ASSERT_TRUE(velmor.click(key)) << key;
    EXPECT_TRUE(tap.waitForMidi(through, 2, kWait)) << "nothing came out of Midi Through";
    EXPECT_FALSE(velmor.waitForBox(1s)) << "a box came up";
    exitProgram(velmor);
    EXPECT_TRUE(tap.waitForMidi(through, 2 + resetMessages().size(), kWait));
    EXPECT_EQ(hex(tap.midiFrom(through)), hex(concat(noteOnsOf({60, 69}), resetMessages())));

    EXPECT_EQ(velmor.standardOutput(), "");
    const std::string said = velmor.errorsBesideTakes();
    ASSERT_FALSE(said.empty()) << "no line on stderr";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("VELMOR will have no sound: ")) << said;
    // Why (no audio output: the module and the soundfont are there), then what to do.
    EXPECT_NE(said.find("audio"), std::string::npos) << said;
    EXPECT_NE(said.find("; "), std::string::npos) << said;
    std::cout << "the program said: " << said;
}

} // namespace
} // namespace velmor::test
