// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program under Xvfb, played with xdotool, heard by jack_midi_dump.
#include "tests/support/EndsThroughTheBox.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Bytes = MidiBytes;

// Waits for the note-on of `note` at the peer, played by the input given last (a mark): the
// window's thread handles input in order, so everything the input before it played has then
// arrived. The index of the mark's event, or nullopt when it did not come.
std::optional<std::size_t> waitForMark(RunningVelmor& velmor, int note) {
    std::optional<std::size_t> at;
    waitUntil(
        [&] {
            const std::vector<MidiEvent> events = velmor.dump()->events();
            for (std::size_t i = 0; i < events.size(); ++i)
                if (events[i].bytes == Bytes{0x90, static_cast<std::uint8_t>(note), 127})
                    at = i;
            return at.has_value();
        },
        10s);
    return at;
}

TEST(EndToEnd, KeysSoundAtThePeerAndExitResetsEveryChannel) {
    RunningVelmor velmor;
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    for (const char* key : {"cmddo", "cmddoh", "cmdsi2", "cmddo1", "cmdfa1h"})
        ASSERT_TRUE(velmor.click(key)) << key;
    ASSERT_TRUE(velmor.dump()->waitForEvents(5, 10s));
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));

    std::vector<Bytes> expected{
        {0x90, 60, 127}, {0x90, 61, 127}, {0x90, 83, 127}, {0x90, 48, 127}, {0x90, 54, 127}};
    for (const Bytes& reset : resetMessages())
        expected.push_back(reset);
    ASSERT_TRUE(velmor.dump()->waitForEvents(expected.size(), 5s));
    EXPECT_EQ(bytesOf(velmor.dump()->events()), expected);
}

TEST(EndToEnd, TypedCharactersPlayTheirNotes) {
    RunningVelmor velmor;
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(velmor.type("1aArq;/\\0"));
    ASSERT_TRUE(velmor.type("2")); // the mark: D4
    const auto mark = waitForMark(velmor, 62);
    ASSERT_TRUE(mark) << "the mark did not come";
    const std::vector<MidiEvent> events = velmor.dump()->events();
    EXPECT_EQ(noteOns(std::vector<MidiEvent>(events.begin(),
                                             events.begin() + static_cast<std::ptrdiff_t>(*mark)),
                      1),
              (std::vector<int>{60, 55, 71, 76, 75, 76}));
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
}

TEST(EndToEnd, TheAccompanimentPlaysItsCycleUntilMelodyEnd) {
    RunningVelmor velmor;
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(velmor.click("optC"));
    ASSERT_TRUE(velmor.click("optPerformance(0)"));
    ASSERT_TRUE(velmor.click("cmdMelodyStart"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(7, 10s));
    ASSERT_TRUE(velmor.click("cmdMelodyEnd"));
    ASSERT_TRUE(velmor.click("cmdsi2")); // the mark: B5, in no chord of the cycle
    const auto mark = waitForMark(velmor, 83);
    ASSERT_TRUE(mark) << "the mark did not come";
    std::vector<MidiEvent> events = velmor.dump()->events();
    const std::vector<int> notes = noteOns(
        std::vector<MidiEvent>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(*mark)),
        1);
    ASSERT_GE(notes.size(), 7u);
    const std::vector<int> cycle{60, 64, 67, 72, 67, 64};
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], cycle[i % cycle.size()]) << "step " << i;

    // The player waits three of the pattern's 199 ms steps before E X I T: a step played after
    // the end would come between the mark and the exit's reset.
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
    const std::size_t afterMark = *mark + 1;
    ASSERT_TRUE(velmor.dump()->waitForEvents(afterMark + 48, 5s));
    const std::vector<Bytes> received = bytesOf(velmor.dump()->events());
    EXPECT_EQ(std::vector<Bytes>(received.begin() + static_cast<std::ptrdiff_t>(afterMark),
                                 received.end()),
              resetMessages())
        << "played after the end, or the reset is not all the exit sends";
}

TEST(EndToEnd, TheWindowShowsItsLineKeysAndFrames) {
    RunningVelmor velmor;
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    const Rgb magenta{255, 0, 255}, white{255, 255, 255}, black{0, 0, 0};
    // The first paint: the line across the window is there.
    std::optional<Screenshot> painted;
    waitUntil(
        [&] {
            painted =
                Screenshot::grab(velmor.display(), velmor.screenX(0), velmor.screenY(0), 672, 210);
            return painted->pixel(671, 80) == magenta;
        },
        10s);
    const Screenshot& shot = *painted;
    if (const char* path = std::getenv("VELMOR_SAVE_SCREENSHOT"))
        shot.savePng(path);
    for (int x : {0, 100, 400, 671})
        EXPECT_EQ(shot.pixel(x, 80), magenta) << "line at x " << x;
    EXPECT_NE(shot.pixel(300, 79), magenta);
    EXPECT_EQ(shot.pixel(16, 60), white) << "face of cmddo1";
    EXPECT_EQ(shot.pixel(27, 30), black) << "face of cmddo1h";
    int dark = 0;
    for (int y = 88; y < 100; ++y)
        for (int x = 10; x < 50; ++x) {
            const Rgb p = shot.pixel(x, y);
            dark += (p.r + p.g + p.b) < 300;
        }
    EXPECT_GT(dark, 5) << "the caption of Frame1";
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
}

// A window titled VELMOR other than `other`.
std::optional<WindowId> otherWindow(const Xdo& xdo, WindowId other) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (WindowId id : xdo.findWindows("VELMOR"))
            if (id != other)
                return id;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Nothing to sound on: no MIDI port is listed, and with no JACK server, no PipeWire and no
// ALSA device the built-in synthesizer has no audio output either; one line says so. (A JACK server
// without a MIDI input has the built-in synthesizer play on it: tests/sound.)
TEST(EndToEnd, WithNothingToSoundOnItSaysWhyWarnsThenRunsSilently) {
    RunningVelmor::Launch launch;
    launch.nothingToSoundOn = true;
    RunningVelmor velmor(launch);
    // The warning comes before the main window: the first window titled VELMOR is the box.
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    const WindowId warning = velmor.window();
    ASSERT_TRUE(velmor.xdo().focus(warning));
    ASSERT_TRUE(velmor.xdo().key("Return"));
    const auto main = otherWindow(velmor.xdo(), warning);
    ASSERT_TRUE(main) << "no main window after the warning";
    const auto geometry = velmor.xdo().geometry(*main);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 672);
    EXPECT_EQ(geometry->height, 210);

    // Closing the window still shows the closing box and ends the program.
    ASSERT_TRUE(velmor.xdo().closeWindow(*main));
    const auto closing = otherWindow(velmor.xdo(), *main);
    ASSERT_TRUE(closing) << "no closing box";
    ASSERT_TRUE(velmor.xdo().focus(*closing));
    ASSERT_TRUE(velmor.xdo().key("Return"));
    const auto status = velmor.waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // One line, before the box, says why each way failed and what to do; no library
    // (libjack, ALSA, RtMidi, PipeWire) wrote to the terminal.
    EXPECT_EQ(velmor.errorsBesideTakes(),
              "VELMOR will have no sound: no MIDI output is listed (no ALSA sequencer, no JACK "
              "server), and the built-in synthesizer cannot play: no audio output answers (no "
              "JACK server, no PipeWire socket, and ALSA's default device does not open); start "
              "the desktop's sound server, or start a synthesizer (FluidSynth, Qsynth), then "
              "VELMOR again\n");
}

// Started from a terminal without a desktop, the two ways in say why in one line, not with
// the toolkit's abort.
TEST(EndToEnd, WithoutADisplayItSaysSoInOneLine) {
    for (const std::string& command :
         {std::string(VELMOR_SOURCE_DIR "/run.sh"), std::string(VELMOR_BINARY)}) {
        const auto run = runProgram(
            {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", command}, {},
            30s);
        ASSERT_TRUE(run) << command;
        EXPECT_NE(run->status, 0) << command;
        EXPECT_EQ(run->out, "") << command;
        EXPECT_NE(run->err.find("no display"), std::string::npos) << command << ": " << run->err;
        EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1)
            << command << ": " << run->err;
    }
}

} // namespace
} // namespace velmor::test
