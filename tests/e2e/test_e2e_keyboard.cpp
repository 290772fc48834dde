// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A MIDI keyboard on the program's JACK server (velmor_jack_keyboard, a client with a
// physical MIDI capture port, as a keyboard's driver makes it): connected by the program, its
// right hand heard by jack_midi_dump, its left hand choosing the accompaniment's chord.
#include "tests/support/EndsThroughTheBox.h"
#include "tests/support/JackKeyboard.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Bytes = MidiBytes;

constexpr const char* kInputPort = "VELMOR-keyboard:in";
constexpr const char* kPlaysFrom = "VELMOR plays from the MIDI keyboard ";
// How long the program may take to connect a keyboard (a JACK client opens on a turn of its
// own, and the tests run side by side under sanitizers).
constexpr auto kConnectTimeout = 20s;

// A client name of the keyboard's own: while a JACK client opens, its name is machine-wide.
std::string keyboardName(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::string hex(const Bytes& bytes) {
    std::ostringstream out;
    out << std::hex;
    for (std::uint8_t byte : bytes)
        out << (out.tellp() > 0 ? " " : "") << static_cast<int>(byte);
    return out.str();
}

std::string hex(const std::vector<Bytes>& messages) {
    std::string text;
    for (const Bytes& message : messages)
        text += "[" + hex(message) + "] ";
    return text;
}

// The program's own lines among what it wrote to standard error (those of the toolkit about
// the test's environment left out).
std::string programLines(const std::string& errors) {
    std::string lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VELMOR"))
            lines += line + "\n";
    return lines;
}

// The program on a JACK server with jack_midi_dump as its output and a keyboard that was
// plugged in before it started.
class KeyboardOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        RunningVelmor::Launch launch;
        if (!arguments().empty()) {
            launch.command = {VELMOR_BINARY};
            for (const std::string& argument : arguments())
                launch.command.push_back(argument);
        }
        launch.beforeStart = [this](const JackServer& server) {
            atStart_ = std::make_unique<JackKeyboard>(server, keyboardName("keys-at-start"));
        };
        velmor_ = std::make_unique<RunningVelmor>(launch);
        ASSERT_TRUE(velmor_->ok()) << velmor_->failure();
        ASSERT_TRUE(atStart_ && atStart_->ok()) << (atStart_ ? atStart_->log() : "");
        ASSERT_TRUE(connected(*atStart_)) << "the keyboard there at the start is not connected to "
                                          << kInputPort << "; ports: " << portList() << "\n"
                                          << velmor_->errorOutput();
    }

    // The program's command line after its name.
    virtual std::vector<std::string> arguments() const { return {}; }

    // Whether `keyboard`'s port is connected to the program's input, and to nothing else,
    // within the deadline.
    bool connected(const JackKeyboard& keyboard) const {
        return waitUntil(
            [&] {
                return velmor_->jack().connections(keyboard.portName()) ==
                       std::vector<std::string>{kInputPort};
            },
            kConnectTimeout);
    }

    std::string portList() const {
        std::string text;
        for (const std::string& port : velmor_->jack().ports().value_or(std::vector<std::string>{}))
            text += port + " ";
        return text;
    }

    // A keyboard plugged in while the program runs: connected, and named in one line.
    std::unique_ptr<JackKeyboard> plugIn(const std::string& name) {
        auto keyboard = std::make_unique<JackKeyboard>(velmor_->jack(), name);
        EXPECT_TRUE(keyboard->ok()) << keyboard->log();
        if (!keyboard->ok())
            return nullptr;
        const std::string line = kPlaysFrom + keyboard->portName() + "\n";
        const bool told =
            waitUntil([&] { return velmor_->errorOutput().find(line) != std::string::npos; },
                      kConnectTimeout);
        EXPECT_TRUE(told) << "no line \"" << line << "\"; stderr:\n" << velmor_->errorOutput();
        EXPECT_TRUE(connected(*keyboard)) << keyboard->portName() << " is not connected";
        return told ? std::move(keyboard) : nullptr;
    }

    // Plays `sent` on `keyboard` and waits for the peer to have `expected` more events.
    void playAndWait(JackKeyboard& keyboard, const Bytes& sent, std::size_t expected) {
        const std::size_t before = velmor_->dump()->events().size();
        ASSERT_TRUE(keyboard.play({sent})) << hex(sent) << ": " << keyboard.log();
        if (expected > 0) {
            ASSERT_TRUE(velmor_->dump()->waitForEvents(before + expected, 10s))
                << hex(sent) << " did not reach the peer; it has "
                << hex(bytesOf(velmor_->dump()->events()));
        }
    }

    // What the peer has heard of all that was played before: a marker note played last comes
    // through after the answers to everything before it, and is left out.
    std::vector<Bytes> heardBeforeMarker() {
        const Bytes marker{0x90, 100, 1};
        playAndWait(*atStart_, {0x92, 100, 1}, 1);
        std::vector<Bytes> heard = bytesOf(velmor_->dump()->events());
        EXPECT_EQ(heard.back(), marker) << "the marker was not last: " << hex(heard);
        heard.pop_back();
        return heard;
    }

    std::unique_ptr<JackKeyboard> atStart_;
    std::unique_ptr<RunningVelmor> velmor_;
};

// The right hand of a keyboard there at the start and of one plugged in later, played on
// channel 3: the peer hears the same notes on channel 1 with the keyboard's own velocity,
// their note-offs (a note-on of velocity 0 among them) and the sustain pedal, nothing else.
TEST_F(KeyboardOnJack, BothKeyboardsRightHandsSoundOnChannelOneAsPlayed) {
    const auto later = plugIn(keyboardName("keys-plugged"));
    ASSERT_TRUE(later);
    struct Row {
        JackKeyboard* keyboard;
        Bytes sent;
        std::vector<Bytes> heard;
    };
    const std::vector<Row> rows = {
        {atStart_.get(), {0x92, 69, 64}, {{0x90, 69, 64}}},
        {atStart_.get(), {0x82, 69, 64}, {{0x80, 69, 64}}},
        {later.get(), {0x92, 72, 100}, {{0x90, 72, 100}}},
        {later.get(), {0xB2, 7, 20}, {}}, // volume: not passed on
        {later.get(), {0xC2, 5}, {}},     // program change: not passed on
        {later.get(), {0xE2, 0, 80}, {}}, // pitch bend: not passed on
        {later.get(), {0xB2, 64, 127}, {{0xB0, 64, 127}}},
        {later.get(), {0x92, 72, 0}, {{0x80, 72, 0}}},
        {later.get(), {0xB2, 64, 0}, {{0xB0, 64, 0}}},
        {atStart_.get(), {0x95, 55, 1}, {{0x90, 55, 1}}}, // the split, G3, is the right hand's
        {atStart_.get(), {0x85, 55, 127}, {{0x80, 55, 127}}},
    };
    std::vector<Bytes> expected;
    for (const Row& row : rows) {
        playAndWait(*row.keyboard, row.sent, row.heard.size());
        expected.insert(expected.end(), row.heard.begin(), row.heard.end());
    }
    EXPECT_EQ(heardBeforeMarker(), expected)
        << "heard: " << hex(bytesOf(velmor_->dump()->events()));
    // One line for the keyboard plugged in.
    EXPECT_EQ(programLines(velmor_->errorOutput()), kPlaysFrom + later->portName() + "\n");
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// D minor played by the left hand, its three keys a few milliseconds apart, while the
// accompaniment plays C: from its next step on it plays D minor (the optDm row, 2 5 9 14 over
// middle C), and never the pattern of any other chord on the way (the first key alone, a
// major chord); the left hand's keys themselves are not heard, and letting them go keeps the
// chord. Under the default split (G3) and under --split C4, which gives the left hand A3.
struct ChordCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::uint8_t> keys; // in the order they go down
};

void PrintTo(const ChordCase& c, std::ostream* out) {
    *out << c.name;
}

class ALeftHandChord : public KeyboardOnJack, public ::testing::WithParamInterface<ChordCase> {
protected:
    std::vector<std::string> arguments() const override { return GetParam().arguments; }
};

TEST_P(ALeftHandChord, ChangesTheAccompanimentToItsPatternFromTheNextStep) {
    ASSERT_TRUE(velmor_->click("optC"));
    ASSERT_TRUE(velmor_->click("optPerformance(0)"));
    ASSERT_TRUE(velmor_->click("cmdMelodyStart"));
    ASSERT_TRUE(velmor_->dump()->waitForEvents(2, 10s)) << "the accompaniment did not start";
    for (std::uint8_t note : GetParam().keys)
        ASSERT_TRUE(atStart_->play({{0x92, note, 90}})) << atStart_->log();
    const std::vector<int> c{60, 64, 67, 72, 67, 64};
    const std::vector<int> dm{62, 65, 69, 74, 69, 65};
    // The step at which another chord began, once there is one.
    const auto switched = [&]() -> std::optional<std::size_t> {
        const std::vector<int> notes = noteOns(velmor_->dump()->events(), 1);
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (notes[i] != c[i % c.size()])
                return i;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto at = switched();
            return at && noteOns(velmor_->dump()->events(), 1).size() >= *at + 7;
        },
        20s))
        << "no seven steps of another chord after the left hand's; heard "
        << testing::PrintToString(noteOns(velmor_->dump()->events(), 1));
    for (std::uint8_t note : GetParam().keys)
        ASSERT_TRUE(atStart_->play({{0x82, note, 0}})) << atStart_->log();
    const std::size_t before = noteOns(velmor_->dump()->events(), 1).size();
    ASSERT_TRUE(
        waitUntil([&] { return noteOns(velmor_->dump()->events(), 1).size() >= before + 3; }, 10s));
    ASSERT_TRUE(velmor_->click("cmdMelodyEnd"));

    const std::vector<int> notes = noteOns(velmor_->dump()->events(), 1);
    const std::size_t at = *switched();
    for (std::size_t i = at; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], dm[i % dm.size()]) << "step " << i << " (another chord from step " << at
                                               << "): " << testing::PrintToString(notes);
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    KeyboardOnJack, ALeftHandChord,
    ::testing::Values(ChordCase{"ADFUnderTheDefaultSplit", {}, {45, 50, 53}},
                      ChordCase{"DFAUnderASplitAtC4", {"--split", "C4"}, {50, 53, 57}}),
    [](const auto& info) { return std::string(info.param.name); });

// A keyboard unplugged with a key and the pedal held, killed outright or closing its port as
// a driver does: the note ends at the peer and the pedal is let go. Plugged in again under the
// same name, it is connected again and plays.
struct UnplugCase {
    const char* name;
    bool killed; // else its client closes
};

void PrintTo(const UnplugCase& c, std::ostream* out) {
    *out << c.name;
}

class AKeyboardUnplugged : public KeyboardOnJack,
                           public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(AKeyboardUnplugged, EndsTheNoteItHeldAndIsConnectedAgainWhenPluggedBackIn) {
    playAndWait(*atStart_, {0x92, 76, 80}, 1);
    playAndWait(*atStart_, {0xB2, 64, 127}, 1);
    const std::string name = atStart_->portName().substr(0, atStart_->portName().find(':'));
    if (GetParam().killed)
        atStart_->kill();
    else
        ASSERT_TRUE(atStart_->close()) << atStart_->log();
    ASSERT_TRUE(velmor_->dump()->waitForEvents(4, 10s))
        << "heard after the unplugging: " << hex(bytesOf(velmor_->dump()->events()));
    const std::vector<Bytes> ended = {
        {0x90, 76, 80}, {0xB0, 64, 127}, {0x80, 76, 0}, {0xB0, 64, 0}};
    EXPECT_EQ(bytesOf(velmor_->dump()->events()), ended)
        << "heard: " << hex(bytesOf(velmor_->dump()->events()));

    atStart_.reset();
    const auto again = plugIn(name);
    ASSERT_TRUE(again);
    playAndWait(*again, {0x92, 76, 81}, 1);
    EXPECT_EQ(bytesOf(velmor_->dump()->events()).back(), (Bytes{0x90, 76, 81}));
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

INSTANTIATE_TEST_SUITE_P(KeyboardOnJack, AKeyboardUnplugged,
                         ::testing::Values(UnplugCase{"Killed", true},
                                           UnplugCase{"ClosingItsPort", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyboard's panic: All Notes Off ends the note it holds (the peer hears its note-off
// once), Reset All Controllers lets its pedal up, and the player's own note-off afterwards
// sends nothing more.
TEST_F(KeyboardOnJack, AllNotesOffAndResetAllControllersEndTheKeyboardsNoteAndPedal) {
    playAndWait(*atStart_, {0x92, 76, 80}, 1);
    playAndWait(*atStart_, {0xB2, 64, 127}, 1);
    playAndWait(*atStart_, {0xB2, 123, 0}, 1);
    playAndWait(*atStart_, {0xB2, 121, 0}, 1);
    playAndWait(*atStart_, {0x82, 76, 0}, 0);
    const std::vector<Bytes> heard = {
        {0x90, 76, 80}, {0xB0, 64, 127}, {0x80, 76, 0}, {0xB0, 64, 0}};
    EXPECT_EQ(heardBeforeMarker(), heard) << "heard: " << hex(bytesOf(velmor_->dump()->events()));
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// A keyboard that sends active sensing and then stops sending anything (its cable pulled):
// the note it holds ends at the peer, without the keyboard's port going away.
TEST_F(KeyboardOnJack, AKeyboardWhoseActiveSensingStopsHasItsNoteEnded) {
    ASSERT_TRUE(atStart_->play({{0xFE}})) << atStart_->log();
    playAndWait(*atStart_, {0x92, 76, 80}, 1);
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(velmor_->dump()->waitForEvents(2, 10s))
        << "no note-off after the sensing stopped; heard "
        << hex(bytesOf(velmor_->dump()->events()));
    const auto ended = std::chrono::steady_clock::now() - quiet;
    EXPECT_EQ(bytesOf(velmor_->dump()->events()),
              (std::vector<Bytes>{{0x90, 76, 80}, {0x80, 76, 0}}));
    EXPECT_GE(ended, 250ms) << "ended before the sensing's 300 ms were over";
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// Drum pads on channel 10, below the split and above it: the peer hears them on channel 10
// with their velocity and note-offs; the on-screen keys and the left hand's chord are not
// theirs, and the accompaniment is not started or changed.
TEST_F(KeyboardOnJack, DrumPadsOnChannelTenSoundOnChannelTenAtThePeer) {
    const std::vector<Bytes> pads = {{0x99, 36, 100}, {0x99, 38, 64}, {0x99, 42, 1},
                                     {0x99, 60, 127}, {0x89, 36, 0},  {0x99, 38, 0}};
    const std::vector<Bytes> heard = {{0x99, 36, 100}, {0x99, 38, 64}, {0x99, 42, 1},
                                      {0x99, 60, 127}, {0x89, 36, 0},  {0x89, 38, 0}};
    for (const Bytes& pad : pads)
        playAndWait(*atStart_, pad, 1);
    EXPECT_EQ(heardBeforeMarker(), heard) << "heard: " << hex(bytesOf(velmor_->dump()->events()));
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// A patchbay routes the keyboard to another program too and cuts that link again while a
// right-hand note sounds: only links to the program's own input count, so the note sounds on
// until the player lets it go, with the note-off as played.
TEST_F(KeyboardOnJack, AnotherProgramsLinkCutLeavesTheNoteSounding) {
    MidiDump other(velmor_->jack(), keyboardName("patched"));
    ASSERT_TRUE(other.ok());
    playAndWait(*atStart_, {0x92, 76, 80}, 1);
    const auto jack = [&](const char* tool) {
        const auto result =
            runProgram({tool, atStart_->portName(), other.portName()}, velmor_->jack().env(), 10s);
        return result && result->status == 0;
    };
    ASSERT_TRUE(jack("jack_connect"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return velmor_->jack()
                       .connections(other.portName())
                       .value_or(std::vector<std::string>{})
                       .size() == 1;
        },
        10s));
    ASSERT_TRUE(jack("jack_disconnect"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return velmor_->jack()
                .connections(other.portName())
                .value_or(std::vector<std::string>{})
                .empty();
        },
        10s));
    // A second note through, after the program has heard of the cut.
    playAndWait(*atStart_, {0x92, 79, 81}, 1);
    playAndWait(*atStart_, {0x82, 76, 33}, 1);
    playAndWait(*atStart_, {0x82, 79, 34}, 1);
    const std::vector<Bytes> played = {
        {0x90, 76, 80}, {0x90, 79, 81}, {0x80, 76, 33}, {0x80, 79, 34}};
    EXPECT_EQ(bytesOf(velmor_->dump()->events()), played)
        << "heard: " << hex(bytesOf(velmor_->dump()->events()));
    EXPECT_EQ(programLines(velmor_->errorOutput()), "");
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// A note-on and the keyboard's going arrive together, the window still busy with what came
// before them: the note is delivered before the going, so it ends at the peer rather than
// hanging.
TEST_F(KeyboardOnJack, ANoteOnAndAnUnplugTogetherEndTheNote) {
    // A thousand pitch bends (not passed on) keep the window reading while the link goes.
    std::vector<Bytes> cycle(1000, Bytes{0xE2, 0, 64});
    cycle.push_back({0x92, 76, 80});
    ASSERT_TRUE(atStart_->playThenDisconnect(cycle, kInputPort)) << atStart_->log();
    ASSERT_TRUE(velmor_->dump()->waitForEvents(2, 10s))
        << "heard: " << hex(bytesOf(velmor_->dump()->events()));
    std::this_thread::sleep_for(300ms); // nothing more may come
    const std::vector<Bytes> ended = {{0x90, 76, 80}, {0x80, 76, 0}};
    EXPECT_EQ(bytesOf(velmor_->dump()->events()), ended)
        << "heard: " << hex(bytesOf(velmor_->dump()->events()));
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// Whether a message the peer heard is one the keyboard's input may send: a note-on, a
// note-off or the sustain pedal, on channel 1, of data bytes.
bool wellFormed(const Bytes& message) {
    if (message.size() != 3 || message[1] > 0x7F || message[2] > 0x7F)
        return false;
    return message[0] == 0x90 || message[0] == 0x80 || (message[0] == 0xB0 && message[1] == 64);
}

// A keyboard's flood: 10,000 notes on and off on channel 3 over both hands, 64 events in each
// of the server's cycles (twelve times a MIDI cable's fastest), with clock, other controllers,
// a program change, pitch bend and long system exclusive messages among them. The window
// still plays a clicked key, and everything the peer heard from the keyboard is a note or the
// pedal on channel 1 of the right hand.
TEST_F(KeyboardOnJack, AFloodLeavesTheWindowPlayingAndOnlyNotesOfTheRightHandAtThePeer) {
    Bytes sysex(2000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<std::vector<Bytes>> cycles;
    std::vector<Bytes> cycle;
    for (int i = 0; i < 10000; ++i) {
        // Notes over 36..96 (the left hand's too), velocities 1..100: none is the click's.
        const auto note = static_cast<std::uint8_t>(36 + (i * 7) % 61);
        const auto velocity = static_cast<std::uint8_t>(1 + i % 100);
        cycle.push_back({0x92, note, velocity});
        cycle.push_back({0x82, note, 0});
        if (i % 8 == 0)
            cycle.push_back({0xF8});
        if (i % 25 == 0)
            cycle.push_back({0xB2, 7, static_cast<std::uint8_t>(i % 128)});
        if (i % 40 == 0) {
            cycle.push_back({0xC2, static_cast<std::uint8_t>(i % 128)});
            cycle.push_back({0xE2, 0, static_cast<std::uint8_t>(i % 128)});
        }
        if (cycle.size() >= 64) {
            cycles.push_back(std::move(cycle));
            cycle.clear();
            if (cycles.size() % 50 == 0)
                cycles.push_back({sysex});
        }
    }
    cycles.push_back(cycle);
    ASSERT_TRUE(atStart_->playCycles(cycles, 120s)) << atStart_->log().substr(0, 2000);

    ASSERT_TRUE(velmor_->click("cmddo"));
    const Bytes clicked{0x90, 60, 127};
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto heard = bytesOf(velmor_->dump()->events());
            return std::find(heard.begin(), heard.end(), clicked) != heard.end();
        },
        30s))
        << "the clicked key was not heard after the flood; the peer has "
        << velmor_->dump()->events().size() << " events";

    const std::vector<Bytes> heard = bytesOf(velmor_->dump()->events());
    std::size_t ons = 0;
    std::size_t offs = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (heard[i] == clicked)
            continue;
        EXPECT_TRUE(wellFormed(heard[i])) << "event " << i << ": " << hex(heard[i]);
        if (heard[i].size() == 3 && (heard[i][0] & 0xF0) != 0xB0) {
            EXPECT_GE(heard[i][1], 55) << "a left-hand note was heard, event " << i;
        }
        ons += heard[i][0] == 0x90 ? 1 : 0;
        offs += heard[i][0] == 0x80 ? 1 : 0;
    }
    std::cout << "the peer heard " << heard.size() << " events: " << ons << " note-ons, " << offs
              << " note-offs\n";
    EXPECT_GT(ons, 0u) << "nothing of the flood was heard";
    ASSERT_TRUE(endsThroughTheBox(*velmor_, 10s, 10s));
}

// A digital piano (a capture and a playback port of one device) that is the output: its
// capture port goes to a port of the input's own, VELMOR-keyboard:from-output, whose notes are
// not sent back to it; another keyboard still goes to VELMOR-keyboard:in.
TEST(EndToEnd, TheOutputsOwnDeviceIsConnectedToAPortOfItsOwn) {
    const std::string pianoName = keyboardName("piano");
    std::unique_ptr<JackKeyboard> piano;
    std::unique_ptr<JackKeyboard> keys;
    RunningVelmor::Launch launch;
    launch.command = {VELMOR_BINARY, "--output", pianoName + ":playback_1"};
    launch.beforeStart = [&](const JackServer& server) {
        piano = std::make_unique<JackKeyboard>(server, pianoName, JackKeyboard::WithPlayback{});
        keys = std::make_unique<JackKeyboard>(server, keyboardName("keys"));
    };
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(piano && piano->ok()) << (piano ? piano->log() : "");
    ASSERT_TRUE(keys && keys->ok()) << (keys ? keys->log() : "");
    const auto linkedTo = [&](const JackKeyboard& keyboard, const std::string& port) {
        return waitUntil(
            [&] {
                return velmor.jack().connections(keyboard.portName()) ==
                       std::vector<std::string>{port};
            },
            kConnectTimeout);
    };
    EXPECT_TRUE(linkedTo(*piano, "VELMOR-keyboard:from-output"))
        << "the piano's capture port is linked to "
        << testing::PrintToString(velmor.jack().connections(piano->portName()));
    EXPECT_TRUE(linkedTo(*keys, kInputPort))
        << "the other keyboard is linked to "
        << testing::PrintToString(velmor.jack().connections(keys->portName()));
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
}

// --no-midi-in: with a keyboard plugged in, the program opens no input and connects nothing;
// --list-outputs names the keyboard it would play from, marked <, unless --no-midi-in.
TEST(EndToEnd, WithoutMidiInNoKeyboardIsConnectedOrListed) {
    std::unique_ptr<JackKeyboard> keyboard;
    RunningVelmor::Launch launch;
    launch.command = {VELMOR_BINARY, "--no-midi-in"};
    launch.beforeStart = [&](const JackServer& server) {
        keyboard = std::make_unique<JackKeyboard>(server, keyboardName("keys"));
    };
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(keyboard && keyboard->ok()) << (keyboard ? keyboard->log() : "");

    const auto list = [&](std::vector<std::string> options) {
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", VELMOR_BINARY, "--list-outputs"};
        argv.insert(argv.end(), options.begin(), options.end());
        return runProgram(argv, velmor.jack().env(), 30s);
    };
    const std::string source =
        "<\tjack\t" + keyboard->portName() + "\t" + keyboard->portName() + "\n";
    const auto listed = list({});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 0) << listed->err;
    EXPECT_NE(listed->out.find(source), std::string::npos) << listed->out;
    EXPECT_TRUE(listed->out.ends_with(source)) << "the keyboard is not listed last:\n"
                                               << listed->out;
    const auto without = list({"--no-midi-in"});
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 0) << without->err;
    EXPECT_EQ(without->out.find("<"), std::string::npos) << without->out;
    // The same list of outputs, less the keyboard.
    EXPECT_EQ(without->out + source, listed->out);

    // The window plays, so the program is past its start, and for a while nothing appears.
    ASSERT_TRUE(velmor.click("cmddo"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(1, 10s));
    ASSERT_TRUE(keyboard->play({{0x92, 69, 64}}));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto ports = velmor.jack().ports();
        ASSERT_TRUE(ports);
        for (const std::string& port : *ports)
            ASSERT_FALSE(port.starts_with("VELMOR-keyboard")) << port << " appeared";
        EXPECT_EQ(velmor.jack().connections(keyboard->portName()), std::vector<std::string>{});
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(bytesOf(velmor.dump()->events()), (std::vector<Bytes>{{0x90, 60, 127}}));
    EXPECT_EQ(programLines(velmor.errorOutput()), "");
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
}

} // namespace
} // namespace velmor::test
