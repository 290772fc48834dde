// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A MIDI keyboard playing the real program on a real kernel ALSA sequencer, in the guest
// (tests/support/guest, --virmidi): the virtual MIDI card stands in for the keyboard, the bytes
// written to its raw MIDI device coming out of its sequencer port as the keyboard's keys. The
// program plays to aseqdump on a port of its own, to the card itself when it is the last port,
// or, with --output builtin, to the loopback sound card, recorded. The card is unplugged (its
// device unbound from its driver, as the kernel does with a USB keyboard) and loaded while the
// program runs.
//
// The suite is one guest (CMakeLists.txt): every test leaves the card as it found it.
#include "tests/alsa/OnAlsa.h"
#include "tests/alsa/VirtualMidiCard.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Recording.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Sequencer.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <span>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Bytes = MidiBytes;

// A soundfont read under emulation takes long.
constexpr auto kSlow = 90s;

// The accompaniment's notes under Arpeggio 1 for the chord C and for D minor: the chord tones
// of the options optC and optDm, from middle C.
const std::set<int> kCNotes = {60, 64, 67, 72};
const std::set<int> kDMinorNotes = {62, 65, 69, 74};
// D minor in the left hand, below the split (G3): A2, D3 and F3 played together, an inversion.
const std::vector<Bytes> kDMinorKeys = {{0x90, 45, 0x40}, {0x90, 50, 0x40}, {0x90, 53, 0x40}};

// The card's port on the sequencer.
::testing::AssertionResult theCard(const SequencerTap& tap, SeqAddress& card) {
    const auto found = tap.waitForPort(VirtualMidiCard::kClient, kWait);
    if (!found)
        return ::testing::AssertionFailure() << "no virtual MIDI card on the sequencer";
    card = *found;
    return ::testing::AssertionSuccess();
}

// Waits until the program's input, VELMOR:in, reads from `card`, as the sequencer lists it.
::testing::AssertionResult connectedToTheInput(const SequencerTap& tap, SeqAddress card) {
    const auto in = tap.waitForPort("VELMOR", "in", kWait);
    if (!in)
        return ::testing::AssertionFailure() << "the program has no port VELMOR:in";
    std::vector<SeqAddress> readers;
    if (waitUntil(
            [&] {
                readers = tap.readersOf(card);
                return std::find(readers.begin(), readers.end(), *in) != readers.end();
            },
            kWait))
        return ::testing::AssertionSuccess();
    std::string listed;
    for (SeqAddress reader : readers)
        listed += " " + addressOf(reader);
    return ::testing::AssertionFailure()
           << "VELMOR:in (" << addressOf(*in) << ") does not read from the card " << addressOf(card)
           << "; its readers:" << listed;
}

// The last `count` note-ons are all notes of `chord`, and each of its tones but the octave
// is among them: the accompaniment plays that chord.
bool playsChord(const std::vector<Bytes>& messages, const std::set<int>& chord, std::size_t count) {
    const std::vector<int> notes = noteOns(messages, std::nullopt);
    if (notes.size() < count)
        return false;
    const std::set<int> last(notes.end() - static_cast<std::ptrdiff_t>(count), notes.end());
    return std::includes(chord.begin(), chord.end(), last.begin(), last.end()) &&
           std::includes(last.begin(), last.end(), chord.begin(), std::prev(chord.end()));
}

// The note-ons and note-offs among `messages` of any of `notes`.
std::vector<Bytes> withNote(const std::vector<Bytes>& messages, const std::set<int>& notes) {
    std::vector<Bytes> found;
    for (const Bytes& message : messages)
        if (message.size() == 3 && (message[0] & 0xe0) == 0x80 && notes.count(message[1]))
            found.push_back(message);
    return found;
}

// Starts the program as on the desktop once the card is on the sequencer `tap` watches, in
// `velmor`, and waits for the card to be connected to its input; the card's address in `card`.
::testing::AssertionResult startWithTheCard(const SequencerTap& tap, SeqAddress& card,
                                            std::unique_ptr<RunningVelmor>& velmor) {
    if (auto found = theCard(tap, card); !found)
        return found;
    velmor = std::make_unique<RunningVelmor>(asOnTheDesktop());
    if (!velmor->ok())
        return ::testing::AssertionFailure() << velmor->failure();
    return connectedToTheInput(tap, card);
}

// Starts the accompaniment on C with Arpeggio 1 and waits until it plays C.
template <class Heard> void startTheAccompanimentOnC(RunningVelmor& velmor, Heard heard) {
    for (const char* control : {"optC", "optPerformance(0)", "cmdMelodyStart"})
        ASSERT_TRUE(velmor.click(control)) << control;
    ASSERT_TRUE(waitUntil([&] { return playsChord(heard(), kCNotes, 4); }, kWait))
        << "the accompaniment does not play C: " << ::testing::PrintToString(hex(heard()));
}

// The card's line of --list-outputs, after its mark ("-", "*" or "<").
std::string cardEntry(SeqAddress card) {
    return "\talsa-seq\t" + addressOf(card) + "\t" + VirtualMidiCard::kName + "\n";
}

// What the program says when it connects the card while it runs.
std::string saidConnected(SeqAddress card) {
    return std::string("VELMOR plays from the MIDI keyboard ") + VirtualMidiCard::kName + " (" +
           addressOf(card) + ")";
}

// Waits for `line` on the program's stderr.
::testing::AssertionResult saysItPlaysFrom(const RunningVelmor& velmor, const std::string& line) {
    if (waitUntil([&] { return velmor.errorOutput().find(line) != std::string::npos; }, kWait))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" on stderr:\n"
                                         << velmor.errorOutput();
}

// ---- The right hand and the chord, played to aseqdump ----

// The card there when the program starts is connected to its input without a word; its right
// hand plays on channel 1 as played (its velocity, its note-off's velocity, the pedal), from
// the split (G3) up, and nothing else of it is passed on. Another copy's list, meanwhile,
// shows the program's input neither as an output nor as a keyboard.
TEST(AlsaKeyboard, ACardThereAtStartIsConnectedAndItsRightHandPlaysOnChannelOne) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    SeqAddress card;
    std::unique_ptr<RunningVelmor> started;
    ASSERT_TRUE(startWithTheCard(peer.tap, card, started));
    RunningVelmor& velmor = *started;

    const auto listed = listOutputs();
    ASSERT_TRUE(listed) << "it did not return";
    EXPECT_EQ(listed->out, "-\talsa-seq\t14:0\tMidi Through:Midi Through Port-0\n-" +
                               cardEntry(card) + "*\talsa-seq\t" + addressOf(peer.dump->address()) +
                               "\taseqdump:aseqdump\n<" + cardEntry(card));

    struct Case {
        const char* what;
        Bytes played;
        std::vector<Bytes> sent;
    };
    // One at a time: a message sent that should not have been shows at the next row that
    // sends one.
    const Case cases[] = {
        {"A4 at its velocity", {0x90, 69, 0x40}, {{0x90, 69, 0x40}}},
        {"the modulation wheel, not passed on", {0xb0, 1, 0x40}, {}},
        {"A4's note-off with its velocity", {0x80, 69, 0x21}, {{0x80, 69, 0x21}}},
        {"C5 on channel 4, sounding on channel 1", {0x93, 72, 0x50}, {{0x90, 72, 0x50}}},
        {"the sustain pedal down, on channel 4", {0xb3, 64, 0x7f}, {{0xb0, 64, 0x7f}}},
        {"C5 ended by a note-on of velocity 0", {0x93, 72, 0}, {{0x80, 72, 0}}},
        {"the pedal up", {0xb0, 64, 0}, {{0xb0, 64, 0}}},
        {"F#3, below the split: the left hand", {0x90, 54, 0x30}, {}},
        {"F#3 let go", {0x80, 54, 0}, {}},
        {"G3, the split: the right hand", {0x90, 55, 0x30}, {{0x90, 55, 0x30}}},
        {"G3 let go", {0x80, 55, 0}, {{0x80, 55, 0}}},
    };
    std::vector<Bytes> expected;
    for (const Case& row : cases) {
        ASSERT_EQ(VirtualMidiCard::play({row.played}), "") << row.what;
        expected.insert(expected.end(), row.sent.begin(), row.sent.end());
        EXPECT_TRUE(peer.dump->waitForMidi(expected.size(), kWait)) << row.what;
        EXPECT_EQ(hex(peer.dump->midi()), hex(expected)) << "after " << row.what;
    }
    exitProgram(velmor);
    expectNothingPrinted(velmor);
}

// D minor in the left hand (A D F below G3), Arpeggio 1 and Melody Start: the accompaniment
// turns from C to D minor, the optDm row (62 65 69 74), and the keys themselves sound nowhere.
TEST(AlsaKeyboard, TheLeftHandsDMinorTurnsTheAccompanimentToDMinor) {
    Peer peer;
    ASSERT_TRUE(peer.up());
    SeqAddress card;
    std::unique_ptr<RunningVelmor> started;
    ASSERT_TRUE(startWithTheCard(peer.tap, card, started));
    RunningVelmor& velmor = *started;
    const auto heard = [&] { return peer.dump->midi(); };
    ASSERT_NO_FATAL_FAILURE(startTheAccompanimentOnC(velmor, heard));

    ASSERT_EQ(VirtualMidiCard::play(kDMinorKeys), "");
    EXPECT_TRUE(waitUntil([&] { return playsChord(heard(), kDMinorNotes, 8); }, kWait))
        << "the accompaniment does not play D minor: " << ::testing::PrintToString(hex(heard()));
    EXPECT_EQ(hex(withNote(heard(), {45, 50, 53})), std::vector<std::string>{})
        << "the left hand's keys were sent";
    exitProgram(velmor);
    expectNothingPrinted(velmor);
}

// ---- Plugged in and unplugged while the program runs ----

// A card loaded after the program started (modprobe, as a USB keyboard plugged in) is
// connected to its input, said in one line, and plays.
TEST(AlsaKeyboard, ACardPluggedInWhileItRunsIsConnectedSaidInOneLineAndPlays) {
    VirtualMidiCard virmidi;
    ASSERT_EQ(virmidi.unload(kWait), "");
    Peer peer;
    ASSERT_TRUE(peer.up());
    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    // Its input opens once the window shows: up before the card comes.
    ASSERT_TRUE(peer.tap.waitForPort("VELMOR", "in", kWait)) << "the program has no input";

    ASSERT_EQ(virmidi.load(kWait), "");
    SeqAddress card;
    ASSERT_TRUE(theCard(peer.tap, card));
    const std::string line = saidConnected(card);
    EXPECT_TRUE(saysItPlaysFrom(velmor, line));
    ASSERT_TRUE(connectedToTheInput(peer.tap, card));
    const std::vector<Bytes> a4 = {{0x90, 69, 0x40}, {0x80, 69, 0}};
    ASSERT_EQ(VirtualMidiCard::play(a4), "");
    EXPECT_TRUE(peer.dump->waitForMidi(a4.size(), kWait)) << peer.dump->output();
    EXPECT_EQ(hex(peer.dump->midi()), hex(a4));
    exitProgram(velmor);
    EXPECT_EQ(velmor.errorsBesideTakes(), line + "\n");
    EXPECT_EQ(velmor.standardOutput(), "");
}

// The card unplugged with A4 and the pedal held: the note ends at the peer (a note-off of
// velocity 0) and the pedal is let go, once each; plugged in again, it is said, connected and
// plays again.
TEST(AlsaKeyboard, ACardUnpluggedWithAKeyHeldEndsTheNoteAndPluggedInAgainPlays) {
    VirtualMidiCard virmidi;
    Peer peer;
    ASSERT_TRUE(peer.up());
    SeqAddress card;
    std::unique_ptr<RunningVelmor> started;
    ASSERT_TRUE(startWithTheCard(peer.tap, card, started));
    RunningVelmor& velmor = *started;
    std::vector<Bytes> expected = {{0x90, 69, 0x40}, {0xb0, 64, 0x7f}};
    ASSERT_EQ(VirtualMidiCard::play(expected), "");
    ASSERT_TRUE(peer.dump->waitForMidi(expected.size(), kWait)) << peer.dump->output();

    ASSERT_EQ(virmidi.unplug(kWait), "");
    expected.insert(expected.end(), {{0x80, 69, 0}, {0xb0, 64, 0}});
    EXPECT_TRUE(peer.dump->waitForMidi(expected.size(), kWait))
        << "the held note did not end: " << peer.dump->output();
    EXPECT_TRUE(velmor.running()) << velmor.errorOutput();

    ASSERT_EQ(virmidi.plugIn(kWait), "");
    ASSERT_TRUE(theCard(peer.tap, card));
    const std::string line = saidConnected(card);
    EXPECT_TRUE(saysItPlaysFrom(velmor, line));
    ASSERT_TRUE(connectedToTheInput(peer.tap, card));
    const Bytes c5 = {0x90, 72, 0x40};
    ASSERT_EQ(VirtualMidiCard::play({c5}), "");
    expected.push_back(c5);
    EXPECT_TRUE(peer.dump->waitForMidi(expected.size(), kWait)) << peer.dump->output();
    EXPECT_EQ(hex(peer.dump->midi()), hex(expected));
    exitProgram(velmor);
    EXPECT_EQ(velmor.errorsBesideTakes(), line + "\n");
}

// ---- The card that is the output ----

// With no other port, the card is the last entry and the output: its left hand still chooses
// the chord (the accompaniment it is sent turns from C to D minor), but the keys of its right
// hand and its pedal, which it sounds itself, are not sent back to it.
TEST(AlsaKeyboard, ACardThatIsTheOutputHasItsChordReadButItsOwnNotesAreNotSentBack) {
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    ASSERT_EQ(tap.outputClients(),
              (std::vector<std::string>{"Midi Through", VirtualMidiCard::kClient}));
    SeqAddress card;
    ASSERT_TRUE(theCard(tap, card));
    RawMidiDump port("hw:CARD=VirMIDI,DEV=0");
    ASSERT_TRUE(port.up(kWait)) << "amidi did not open the card: " << port.output();
    RunningVelmor velmor(asOnTheDesktop());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(connectedToTheInput(tap, card));
    const auto heard = [&] { return port.midi(); };
    ASSERT_NO_FATAL_FAILURE(startTheAccompanimentOnC(velmor, heard));

    // F5, in neither chord, and the pedal; then the chord, read after them.
    ASSERT_EQ(VirtualMidiCard::play(
                  {{0x90, 77, 0x40}, {0xb0, 64, 0x7f}, {0x80, 77, 0x40}, {0xb0, 64, 0}}),
              "");
    ASSERT_EQ(VirtualMidiCard::play(kDMinorKeys), "");
    EXPECT_TRUE(waitUntil([&] { return playsChord(heard(), kDMinorNotes, 8); }, kWait))
        << "the accompaniment does not play D minor: " << ::testing::PrintToString(hex(heard()));
    const std::vector<Bytes> sent = heard();
    EXPECT_EQ(hex(withNote(sent, {77, 45, 50, 53})), std::vector<std::string>{})
        << "the card's own keys were sent back to it";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0xb0, 64, 0x7f}), 0)
        << "its pedal was sent back to it";
    exitProgram(velmor);
    expectNothingPrinted(velmor);
}

// ---- Heard from the built-in synthesizer ----

// Quieter than this is silence: what the built-in plays once its last note has rung out.
constexpr float kSilent = 5e-6f;
// A held A4 of the built-in at velocity 64 sounds on for 13 s and more, fading; ended, it rings
// out to silence within half a second. Silence within this much recording after the card went
// is the note ended, with time to spare for the program under emulation.
constexpr double kEndedWithin = 5.0;

// Where `audio` first holds 100 ms of silence.
std::optional<std::size_t> silence(std::span<const float> audio) {
    const std::size_t length = kRecordingRate / 10;
    for (std::size_t at = 0; at + length <= audio.size(); at += kRecordingRate / 100)
        if (rms(audio.subspan(at, length)) < kSilent)
            return at;
    return std::nullopt;
}

// With --output builtin, A4 from the card's right hand is heard at 440 Hz on the loopback
// card; the card unplugged while the key is held, the note ends: the recording falls silent
// long before a held note would have faded out.
TEST(AlsaKeyboard, WithTheBuiltInTheRightHandsA4SoundsAt440HzAndTheCardUnpluggedSilencesIt) {
    VirtualMidiCard virmidi;
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    SeqAddress card;
    ASSERT_TRUE(theCard(tap, card));
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recording.start(kWait)) << recording.log();
    RunningVelmor::Launch launch = asOnTheDesktop();
    launch.command = {VELMOR_BINARY, "--output", "builtin"};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(connectedToTheInput(tap, card));

    const std::size_t played = recording.now();
    ASSERT_EQ(VirtualMidiCard::play({{0x90, 69, 0x40}}), "");
    // The first key may come before the soundfont is read, under emulation for long.
    std::optional<std::size_t> start;
    waitUntil(
        [&] {
            start = onset(recording.samples(played), 1e-3f);
            return start.has_value();
        },
        kSlow);
    ASSERT_TRUE(start) << "no sound after A4 from the card\n"
                       << velmor.errorOutput() << recording.log();
    *start += played;
    const auto frames = [](double seconds) {
        return static_cast<std::size_t>(seconds * kRecordingRate);
    };
    ASSERT_TRUE(recording.waitForSamples(*start + frames(1.0), kWait)) << recording.log();
    const std::vector<float> tone = recording.samples(*start);
    // Past the attack, where the piano tone is steady enough to have one period.
    const auto hz =
        fundamental(std::span<const float>(tone).subspan(frames(0.1), frames(0.3)), kRecordingRate);
    std::cout << "A4 from the card: " << (hz ? std::to_string(*hz) : "no pitch") << " Hz\n";
    ASSERT_TRUE(hz) << "no clear pitch in the tone";
    EXPECT_NEAR(*hz, 440.0, 440.0 * 0.01);

    const std::size_t unplugged = recording.now();
    ASSERT_EQ(virmidi.unplug(kWait), "");
    std::optional<std::size_t> silent;
    waitUntil(
        [&] {
            silent = silence(recording.samples(unplugged));
            return silent.has_value();
        },
        kWait);
    ASSERT_TRUE(silent) << "the note sounds on after the card was unplugged";
    std::cout << "silent " << double(*silent) / kRecordingRate
              << " s of recording after the unplug\n";
    EXPECT_LT(*silent, frames(kEndedWithin)) << "the note faded out by itself: it never ended";
    exitProgram(velmor);
    expectNothingPrinted(velmor);
}

// ---- Ports of one interface, and a flood ----

// The card loaded with two devices, as an interface with two ports: the first is the output
// (--output its address; what it is sent, amidi reads from its device), the second the
// keyboard, and the program runs with both connected to its input.
struct TwoPortCard {
    VirtualMidiCard virmidi;
    SequencerTap tap;
    std::optional<SeqAddress> output;
    std::optional<SeqAddress> keys;
    std::unique_ptr<RawMidiDump> port;
    std::unique_ptr<RunningVelmor> velmor;

    ::testing::AssertionResult start() {
        if (const std::string failure = virmidi.unload(kWait); !failure.empty())
            return ::testing::AssertionFailure() << failure;
        if (const std::string failure = virmidi.load(kWait, 2); !failure.empty())
            return ::testing::AssertionFailure() << failure;
        if (!tap.ok())
            return ::testing::AssertionFailure() << tap.failure();
        output = tap.waitForPort(VirtualMidiCard::kClient, kWait);
        keys = tap.waitForPort("Virtual Raw MIDI 1-1", kWait);
        if (!output || !keys)
            return ::testing::AssertionFailure() << "the card's two ports are not on the sequencer";
        port = std::make_unique<RawMidiDump>("hw:CARD=VirMIDI,DEV=0");
        if (!port->up(kWait))
            return ::testing::AssertionFailure()
                   << "amidi did not open the card: " << port->output();
        RunningVelmor::Launch launch = asOnTheDesktop();
        launch.command = {VELMOR_BINARY, "--output", addressOf(*output)};
        velmor = std::make_unique<RunningVelmor>(launch);
        if (!velmor->ok())
            return ::testing::AssertionFailure() << velmor->failure();
        if (auto connected = connectedToTheInput(tap, *output); !connected)
            return connected;
        return connectedToTheInput(tap, *keys);
    }
};

// The second port's right hand is sent to the first; the first's own keys are read but never
// sent back to it.
TEST(AlsaKeyboardPorts, TheSecondPortPlaysToTheFirstThatIsTheOutput) {
    TwoPortCard card;
    ASSERT_TRUE(card.start());
    const std::vector<Bytes> a4 = {{0x90, 69, 0x40}, {0x80, 69, 0x21}};
    ASSERT_EQ(VirtualMidiCard::play(a4, 1), "");
    ASSERT_TRUE(card.port->waitForMidi(a4.size(), kWait)) << "the second port's A4 was not sent";
    // F5 from the output's own port, then C5 from the keyboard's: only C5 reaches the output.
    ASSERT_EQ(VirtualMidiCard::play({{0x90, 77, 0x40}, {0x80, 77, 0x40}}, 0), "");
    ASSERT_EQ(VirtualMidiCard::play({{0x90, 72, 0x50}, {0x80, 72, 0}}, 1), "");
    std::vector<Bytes> expected = a4;
    expected.insert(expected.end(), {{0x90, 72, 0x50}, {0x80, 72, 0}});
    EXPECT_TRUE(card.port->waitForMidi(expected.size(), kWait))
        << ::testing::PrintToString(hex(card.port->midi()));
    EXPECT_EQ(hex(card.port->midi()), hex(expected)) << "the output's own keys were sent back";
    exitProgram(*card.velmor);
    expectNothingPrinted(*card.velmor);
}

// 20,000 events from the keyboard's port, 10,000 right-hand notes on and off, in bursts of
// 300 written at once (more than the program takes in one read), each as soon as the last was
// heard: every burst reaches the output to its last note-off without a further key, nothing
// is lost, and every note-on there has its note-off.
TEST(AlsaKeyboardPorts, AFloodOfTwentyThousandEventsLeavesNoNoteStranded) {
    TwoPortCard card;
    ASSERT_TRUE(card.start());
    constexpr int kNotes = 10000;
    constexpr int kBurst = 150; // notes, each a note-on and a note-off
    std::vector<Bytes> expected;
    for (int first = 0; first < kNotes; first += kBurst) {
        std::vector<Bytes> burst;
        for (int i = first; i < first + kBurst && i < kNotes; ++i) {
            const auto note = static_cast<std::uint8_t>(60 + (i * 7) % 37);
            burst.push_back({0x90, note, static_cast<std::uint8_t>(1 + i % 100)});
            burst.push_back({0x80, note, 0x40});
        }
        ASSERT_EQ(VirtualMidiCard::play(burst, 1), "");
        expected.insert(expected.end(), burst.begin(), burst.end());
        ASSERT_TRUE(card.port->waitForMidi(expected.size(), kWait))
            << "the burst from note " << first << " stranded: the output has "
            << card.port->midi().size() << " of " << expected.size() << " events\n"
            << card.velmor->errorOutput();
    }
    const std::vector<Bytes> heard = card.port->midi();
    EXPECT_EQ(heard.size(), expected.size());
    EXPECT_TRUE(heard == expected) << "what the output heard differs from what was played";
    std::set<int> sounding;
    for (const Bytes& message : heard) {
        if (message.size() == 3 && message[0] == 0x90)
            sounding.insert(message[1]);
        else if (message.size() == 3 && message[0] == 0x80)
            sounding.erase(message[1]);
    }
    EXPECT_EQ(sounding, std::set<int>{}) << "notes left without their note-off";
    exitProgram(*card.velmor);
    expectNothingPrinted(*card.velmor);
}

} // namespace
} // namespace velmor::test
