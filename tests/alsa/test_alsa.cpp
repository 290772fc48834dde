// The real program on a real kernel ALSA sequencer, in a guest (tests/support/guest): played
// with xdotool under Xvfb, heard by aseqdump on a port of its own, which is then the last
// port the program lists and opens. A tap of the test's own (a port no program lists) watches
// the program's port or Midi Through, and the system's announcements, in delivery order.
#include "tests/alsa/Sequencer.h"
#include "tests/e2e/RunningVelmor.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Bytes = MidiBytes;

// Under emulation every step is several times slower than on the host.
constexpr auto kWait = 30s;

std::vector<Bytes> noteOnsOf(const std::vector<int>& notes) {
    std::vector<Bytes> messages;
    for (int note : notes)
        messages.push_back({0x90, static_cast<std::uint8_t>(note), 127});
    return messages;
}

// Messages as hex text ("b0 40 00"), so that a failed comparison reads as MIDI.
std::vector<std::string> hex(const std::vector<Bytes>& messages) {
    std::vector<std::string> text;
    for (const Bytes& message : messages)
        text.push_back(hexBytes(message));
    return text;
}

std::vector<Bytes> concat(std::vector<Bytes> first, const std::vector<Bytes>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A sequencer, a tap and aseqdump, up before the program starts.
struct Peer {
    SequencerTap tap;
    std::unique_ptr<AseqDump> dump;

    ::testing::AssertionResult up() {
        if (!tap.ok())
            return ::testing::AssertionFailure() << tap.failure();
        dump = std::make_unique<AseqDump>(tap);
        if (!dump->ok())
            return ::testing::AssertionFailure() << "aseqdump did not come up: " << dump->output();
        return ::testing::AssertionSuccess();
    }
};

// The program started as a desktop starts it: with nothing chosen for it, so that it finds
// the ALSA sequencer (or JACK) itself. `env` is added to its environment.
RunningVelmor::Launch asOnTheDesktop(const std::map<std::string, std::string>& env = {}) {
    RunningVelmor::Launch launch;
    launch.withJack = false;
    launch.env = env;
    // The sanitized build under emulation takes several seconds to show its window.
    launch.windowTimeout = 60s;
    return launch;
}

// The program's own port on the sequencer, which the tap then listens to.
::testing::AssertionResult tapProgram(SequencerTap& tap, SeqAddress& port) {
    const auto found = tap.waitForPort("VELMOR", kWait);
    if (!found)
        return ::testing::AssertionFailure() << "the program has no port on the sequencer";
    port = *found;
    if (!tap.listen(port))
        return ::testing::AssertionFailure() << "cannot listen to the program's port";
    return ::testing::AssertionSuccess();
}

// Clicks E X I T, dismisses the closing box and waits for the end: status 0.
void exitProgram(RunningVelmor& velmor) {
    ASSERT_TRUE(velmor.click("cmdexit"));
    const auto box = velmor.waitForBox(kWait);
    ASSERT_TRUE(box) << "no closing box";
    ASSERT_TRUE(velmor.dismiss(*box));
    const auto status = velmor.waitForExit(kWait);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);
}

// Whatever the case, a program started from a menu has no terminal to write to.
void expectNothingPrinted(const RunningVelmor& velmor) {
    EXPECT_EQ(velmor.standardOutput(), "");
    EXPECT_EQ(velmor.errorOutput(), "");
}

TEST(OnAlsa, ClicksAndTypedCharactersArriveAsExactlyTheirNoteOns) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    for (const char* key : {"cmddo", "cmddoh", "cmdsi2", "cmddo1", "cmdfa1h"})
        ASSERT_TRUE(velmor.click(key)) << key;
    ASSERT_TRUE(velmor.type("1aArq;/\\0"));
    const std::vector<Bytes> expected = noteOnsOf({60, 61, 83, 48, 54, 60, 55, 71, 76, 75, 76});
    EXPECT_TRUE(peer.dump->waitForMidi(expected.size(), kWait)) << peer.dump->output();
    std::this_thread::sleep_for(500ms); // nothing more may come
    EXPECT_EQ(hex(peer.dump->midi()), hex(expected)) << peer.dump->output();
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

TEST(OnAlsa, WithOnlyMidiThroughItIsOpenedAsTheLastDeviceWithoutAWarning) {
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
    expectNothingPrinted(velmor);
}

} // namespace
} // namespace velmor::test
