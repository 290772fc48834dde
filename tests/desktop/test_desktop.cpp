// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Sound on the desktops people have, heard in the test guest (tests/support/guest): a real
// kernel ALSA sequencer, a loopback sound card whose capture side gives back what is played,
// and PipeWire as desktops run it (pipewire-session.sh). The program runs under Xvfb and is
// played with xdotool, as a user plays it; what the card or the sound server plays is
// recorded by its own tool (arecord, parecord) and measured. With no synthesizer listed, the
// program plays its built-in one: through ALSA's "default" device (dmix) on plain ALSA, through
// a PipeWire stream of its own on PipeWire.
//
// Each suite is one guest's scenario (CMakeLists.txt): they change the machine (a package
// installed, servers started) and expect the guest's sound card and sequencer, so they do not
// run on the host.
#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/Process.h"
#include "tests/support/ProcessFiles.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Recording.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Sequencer.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Text.h"
#include "tests/support/Tone.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <span>
#include <sstream>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = kRecordingRate;
// A440, the LA key: semitone 9 above middle C.
constexpr double kLaHz = 440.0;
constexpr int kLaNote = 69;
// Louder than this is sound; a full-velocity piano note plays around 0.1.
constexpr float kAudible = 1e-3f;
// Everything is slower under emulation: a soundfont read, a window showing.
constexpr auto kSlow = 90s;
// The line the program prints when its built-in synthesizer cannot sound.
constexpr const char* kNoSound = "VELMOR will have no sound";

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : lines(text))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

// The module the build puts beside the program.
std::string builtModule() {
    return (fs::canonical(VELMOR_BINARY).parent_path() / "velmor-synth.so").string();
}

// ---- The program on a virtual screen ----

// The program as a desktop starts it: `command` on a virtual X server of its own, with the
// session's runtime directory and `env`, finding the machine's ports itself. The command's
// process group is stopped at the end.
class OnScreen : public RunningVelmor {
public:
    OnScreen(const std::vector<std::string>& command, const std::map<std::string, std::string>& env)
        : RunningVelmor(launch(command, env)) {
        // A figure for the report, never a condition: the guest is emulated.
        std::cout << command.front() << ": the window " << (ok() ? "showed" : "had not shown")
                  << " after " << std::chrono::duration<double>(windowWait()).count() << " s\n";
    }

    static std::string runtime() {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        return dir ? dir : "/run/user/0";
    }

private:
    static Launch launch(const std::vector<std::string>& command,
                         const std::map<std::string, std::string>& env) {
        Launch launch;
        launch.withJack = false;
        launch.command = command;
        launch.env = env;
        launch.env.emplace("XDG_RUNTIME_DIR", runtime());
        launch.windowTimeout = kSlow;
        return launch;
    }
};

// How LA sounded and how the exit silenced it.
struct Heard {
    std::optional<double> hz;
    double tone = 0;       // RMS of the steady part of the note
    double beforeExit = 0; // RMS of the 0.1 s before E X I T was clicked
    double afterExit = 0;  // RMS of 1.0 to 1.5 s after the closing box showed
    int status = -1;       // the command's exit status
};

// Where a recording is kept for a person to listen to, when the guest has a results share.
std::string keep(const std::vector<float>& audio, const std::string& name) {
    std::error_code ec;
    if (!fs::is_directory(VELMOR_DESKTOP_RESULTS, ec))
        return "(not kept)";
    const std::string path = std::string(VELMOR_DESKTOP_RESULTS) + "/" + name + ".wav";
    return writeWav(path, audio, kRate) ? path : "(not written)";
}

// Clicks LA, lets it sound half a second, clicks E X I T while it still sounds, waits a
// second and a half with the closing box up (the program, and with it its synthesizer, still
// runs), closes the box and waits for the command to end. The reset goes out before the box
// shows; the synthesizer's reverb rings on for a moment after it. `whileSounding` runs once
// the note is heard (checks of the program while its synthesizer plays); LA is then struck
// again, so that a note still rings for the exit to silence. The first strike is one click:
// the built-in loses no note, not even one that comes before it is ready.
void playLaThenExit(OnScreen& velmor, const Recording& recording, const std::string& name,
                    Heard& heard, const std::function<void()>& whileSounding = {}) {
    const auto frames = [](double s) { return static_cast<std::size_t>(s * kRate); };
    const auto began = std::chrono::steady_clock::now();
    const auto phase = [&](const char* what) {
        std::cout << name << ": " << what << " at "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
                  << " s, " << double(recording.now()) / kRate << " s recorded\n";
    };
    phase("click on LA");
    const std::size_t clicked = recording.now();
    ASSERT_TRUE(velmor.click("cmdla"));
    // The first click may come before the synthesizer is ready: it waits for it, and so does
    // this, for as long as a soundfont takes to read under emulation; or until the program
    // says it will have no sound.
    std::optional<std::size_t> start;
    waitUntil(
        [&] {
            start = onset(recording.samples(clicked), kAudible);
            if (start)
                *start += clicked;
            return start || velmor.errorOutput().find(kNoSound) != std::string::npos;
        },
        kSlow);
    ASSERT_TRUE(start) << "no sound after a click on LA\n"
                       << velmor.errorOutput() << recording.log();
    phase("onset found");
    // A figure for the report: the click to the sound, the synthesizer's start included when
    // the click came first.
    std::cout << name << ": LA sounded " << double(*start - clicked) / kRate
              << " s of recording after its click\n";
    ASSERT_TRUE(recording.waitForSamples(*start + frames(0.5), 30s)) << recording.log();
    if (whileSounding) {
        ASSERT_NO_FATAL_FAILURE(whileSounding());
        // What ran meanwhile may have taken long enough for the note to fade: LA is struck
        // again, and the exit comes once it rings, so that there is a note for it to silence.
        const std::size_t again = recording.now();
        ASSERT_TRUE(velmor.click("cmdla"));
        std::optional<std::size_t> rings;
        waitUntil(
            [&] {
                rings = onset(recording.samples(again), kAudible);
                return rings.has_value();
            },
            kSlow);
        ASSERT_TRUE(rings) << "no sound after LA was struck again\n" << velmor.errorOutput();
        ASSERT_TRUE(recording.waitForSamples(again + *rings + frames(0.2), 30s)) << recording.log();
    }
    phase("click on E X I T");
    const std::size_t exitClicked = recording.now();
    ASSERT_TRUE(velmor.click("cmdexit"));
    const auto box = velmor.waitForBox(30s);
    ASSERT_TRUE(box) << "no closing box\n" << velmor.errorOutput();
    const std::size_t boxShown = recording.now();
    phase("closing box");
    ASSERT_TRUE(recording.waitForSamples(boxShown + frames(1.5), 30s)) << recording.log();
    ASSERT_TRUE(velmor.dismiss(*box));
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the command did not end with the program";
    heard.status = *status;
    phase("ended");

    const std::vector<float> audio = recording.samples();
    const std::span<const float> all(audio);
    // Past the attack, where the piano tone is steady enough to have one period.
    const auto steady = all.subspan(*start + frames(0.1), frames(0.3));
    heard.hz = fundamental(steady, kRate);
    heard.tone = rms(steady);
    heard.beforeExit = rms(all.subspan(exitClicked - frames(0.1), frames(0.1)));
    heard.afterExit = rms(all.subspan(boxShown + frames(1.0), frames(0.5)));
    std::cout << name << ": LA " << (heard.hz ? std::to_string(*heard.hz) : "no pitch")
              << " Hz, level " << heard.tone << " after the onset, " << heard.beforeExit
              << " before the exit, " << heard.afterExit
              << " a second after the closing box showed; audio " << keep(audio, name) << "\n";
}

// What every sounding scenario asks of the note and of the end: LA in tune, silenced by the
// exit's reset while the program still ran, a clean end, and nothing said on stderr.
void expectLaHeardThenSilenced(const Heard& heard, const std::string& terminal) {
    ASSERT_TRUE(heard.hz) << "no clear pitch in the tone";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    EXPECT_GT(heard.beforeExit, kAudible) << "the tone had faded before the exit";
    // A piano note left to ring fades by some 20 dB in that time; the reset takes it below 40.
    EXPECT_LT(heard.afterExit, 0.01 * heard.beforeExit) << "the exit did not silence the note";
    EXPECT_EQ(heard.status, 0) << terminal;
    EXPECT_EQ(terminal, "");
}

// The ALSA sequencer's clients that take MIDI, by name.
std::vector<std::string> sequencerDestinations() {
    const auto listing = runProgram({"aconnect", "-o"}, {}, 30s);
    std::vector<std::string> names;
    if (!listing)
        return names;
    for (const std::string& line : lines(listing->out))
        if (line.starts_with("client ")) {
            const auto from = line.find('\'');
            names.push_back(line.substr(from + 1, line.find('\'', from + 1) - from - 1));
        }
    return names;
}

// The stock plain-ALSA desktop: the loopback as the only card, no sound server, Midi Through
// the only port.
void expectPlainAlsaWithMidiThroughAlone() {
    ASSERT_EQ(sequencerDestinations(), std::vector<std::string>{"Midi Through"})
        << "the guest should list Midi Through alone";
    ASSERT_FALSE(fs::exists("/etc/alsa/conf.d/99-pipewire-default.conf"))
        << "ALSA's default device goes to PipeWire: not a plain ALSA desktop";
}

// The built-in synthesizer plays in the program, through ALSA: its module mapped from
// `module`, and the loopback's playback device open in the program itself (dmix), never
// through a server.
void expectBuiltInOnAlsa(pid_t program, const std::string& module) {
    EXPECT_EQ(builtInSynthModule(program), module);
    EXPECT_EQ(openPlaybackDevices(program), std::vector<std::string>{"/dev/snd/pcmC0D0p"})
        << "not playing on the loopback card's device";
    // Root in the guest may run threads in real time: the writer thread does, at 80. The
    // device opens before the soundfont is read, the thread starts after.
    std::optional<ThreadScheduling> writer;
    waitUntil([&] { return (writer = threadScheduling(program, "velmor-alsa")).has_value(); },
              kSlow);
    ASSERT_TRUE(writer) << "no thread velmor-alsa in the program";
    EXPECT_EQ(writer->policy, SCHED_FIFO);
    EXPECT_EQ(writer->priority, 80);
}

// ---------------------------------------------------------------------------------------
// Plain ALSA: the loopback as the only card, no sound server, "Midi Through" the only port.

TEST(AlsaDesktop, WithOnlyMidiThroughTheBuiltInPlaysLaThroughAlsaDefaultAndTheExitSilencesIt) {
    ASSERT_NO_FATAL_FAILURE(expectPlainAlsaWithMidiThroughAlone());
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    const SeqAddress through{14, 0};
    ASSERT_TRUE(tap.listen(through)) << "cannot listen to Midi Through";
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor({VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, "alsa-built-in", heard, [&] {
        expectBuiltInOnAlsa(velmor.pid(), builtModule());
    }));
    expectLaHeardThenSilenced(heard, velmor.errorsBesideTakes());
    // The built-in is the last entry, the one opened: Midi Through is left alone.
    EXPECT_EQ(tap.midiFrom(through).size(), 0u) << describe(tap.events());
}

// Two copies started one after the other, each with its own synthesizer: `opened(pid, n)`
// says that the synthesizer of copy `pid`, the n-th started, has opened its output. Once
// both have, the first plays LA and ends (`whileFirstSounds` checks both copies meanwhile),
// then the second, still open, plays LA and ends.
void expectTwoCopiesBothSound(const std::vector<std::string>& recorder, const std::string& name,
                              const std::function<bool(pid_t, int)>& opened,
                              const std::function<void(pid_t, pid_t)>& whileFirstSounds) {
    Recording recording(recorder);
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen first({VELMOR_BINARY}, {});
    ASSERT_TRUE(first.ok()) << first.failure();
    ASSERT_TRUE(waitUntil([&] { return opened(first.pid(), 1); }, kSlow))
        << "the first copy's synthesizer did not open its output\n"
        << first.errorOutput();
    OnScreen second({VELMOR_BINARY}, {});
    ASSERT_TRUE(second.ok()) << second.failure();
    ASSERT_TRUE(waitUntil([&] { return opened(second.pid(), 2); }, kSlow))
        << "the second copy's synthesizer did not open its output\n"
        << second.errorOutput();

    Heard firstHeard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(first, recording, name + "-first-copy", firstHeard,
                                           [&] { whileFirstSounds(first.pid(), second.pid()); }));
    expectLaHeardThenSilenced(firstHeard, first.errorsBesideTakes());

    Heard secondHeard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(second, recording, name + "-second-copy", secondHeard));
    expectLaHeardThenSilenced(secondHeard, second.errorsBesideTakes());
}

// Both on the one card through dmix. The first copy, whose open set dmix up, ends first: the
// second plays on.
TEST(AlsaDesktop, TwoCopiesBothSoundAndTheFirstToEndLeavesTheSecondSounding) {
    ASSERT_NO_FATAL_FAILURE(expectPlainAlsaWithMidiThroughAlone());
    expectTwoCopiesBothSound(
        loopbackRecorder(), "alsa",
        [](pid_t copy, int) { return !openPlaybackDevices(copy).empty(); },
        [](pid_t first, pid_t second) {
            expectBuiltInOnAlsa(first, builtModule());
            expectBuiltInOnAlsa(second, builtModule());
        });
}

// The state of the loopback card's playback device, as the kernel shows it: "closed" once no
// process holds it.
std::string loopbackPlaybackState() {
    const auto all = lines(readFile("/proc/asound/card0/pcm0p/sub0/status"));
    return all.empty() ? "" : all.front();
}

// A copy that crashes, or is killed, while its note sounds: nothing of it stays (no process,
// the card released), and dmix, whose state it shared, lets the next copy sound.
TEST(AlsaDesktop, ACopyKilledWhileSoundingLeavesNothingAndTheNextCopySounds) {
    ASSERT_NO_FATAL_FAILURE(expectPlainAlsaWithMidiThroughAlone());
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();
    const std::string binary = fs::canonical(VELMOR_BINARY).string();
    {
        OnScreen killed({VELMOR_BINARY}, {});
        ASSERT_TRUE(killed.ok()) << killed.failure();
        const std::size_t clicked = recording.now();
        ASSERT_TRUE(killed.click("cmdla"));
        ASSERT_TRUE(waitUntil([&] { return onset(recording.samples(clicked), kAudible); }, kSlow))
            << "no sound after a click on LA\n"
            << killed.errorOutput();
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        // Looked at before the test reaps it (which would end the rest of its group): only the
        // killed process, a zombie now, is left of it.
        EXPECT_TRUE(waitUntil([&] { return processesOf(binary).empty(); }, 10s))
            << "a process of the program outlived it";
        EXPECT_TRUE(killed.waitForExit(10s));
    }
    EXPECT_TRUE(waitUntil([] { return loopbackPlaybackState() == "closed"; }, 10s))
        << "the card is still held: " << loopbackPlaybackState();

    OnScreen next({VELMOR_BINARY}, {});
    ASSERT_TRUE(next.ok()) << next.failure();
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(next, recording, "alsa-after-a-kill", heard));
    expectLaHeardThenSilenced(heard, next.errorsBesideTakes());
}

// The loopback card's device as the kernel's driver model holds it. Unbinding it from its
// driver is what the kernel does to a USB card that is unplugged: the card disconnected, every
// stream on it told that the device went away (-ENODEV), the card freed once the last program
// has let go of it (the write to `unbind` waits for that). Binding it again is the card
// plugged back in, as card 0 again. The card is plugged back in at the end if it was left out.
class LoopbackCard {
public:
    static constexpr const char* kDriver = "/sys/bus/platform/drivers/snd_aloop";

    LoopbackCard() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(kDriver, ec))
            if (entry.path().filename().string().starts_with("snd_aloop."))
                device_ = entry.path().filename().string();
    }
    ~LoopbackCard() {
        if (out_)
            plugIn();
    }
    LoopbackCard(const LoopbackCard&) = delete;
    LoopbackCard& operator=(const LoopbackCard&) = delete;

    bool found() const { return !device_.empty(); }
    // Unplugs the card; the reason when the kernel has not freed it within `timeout`.
    std::string unplug(std::chrono::milliseconds timeout) {
        Process unbind(
            {"sh", "-c", "printf %s \"$0\" > \"$1\"", device_, std::string(kDriver) + "/unbind"});
        const auto status = unbind.wait(timeout);
        if (!status)
            return "the card was not freed: a program still holds it";
        out_ = *status == 0;
        return out_ ? "" : "the kernel refused to unbind " + device_;
    }
    bool plugIn() {
        std::ofstream(std::string(kDriver) + "/bind") << device_;
        out_ = !waitUntil([] { return fs::exists("/dev/snd/pcmC0D0p"); }, 10s);
        return !out_;
    }

private:
    std::string device_;
    bool out_ = false;
};

// The sound card unplugged while a copy's note sounds, as a USB headset is: the program says
// that it lost its sound and lets go of the card at once (until then the kernel cannot free
// it); plugged in again, the program says that it plays again, and LA sounds in tune from the
// same copy, through ALSA's default device (dmix) on the card that came back.
TEST(AlsaDesktop, TheCardUnpluggedWhileACopyPlaysIsToldAndOnceItIsBackLaSoundsAgain) {
    ASSERT_NO_FATAL_FAILURE(expectPlainAlsaWithMidiThroughAlone());
    LoopbackCard card;
    ASSERT_TRUE(card.found()) << "no loopback card device in " << LoopbackCard::kDriver;
    const std::string lost = "VELMOR lost its sound: ALSA's default device went away; ";
    const std::string back = "VELMOR plays again through ALSA's default device (default period ";
    const auto told = [](const OnScreen& copy, const std::string& line) {
        return linesWith(copy.errorOutput(), line).size();
    };

    // The loopback card gives its second side the settings of the first: the recorder, which
    // converts, is never opened while dmix sets the card up. Here it comes first, and after
    // the card is back, once the program says it plays again.
    Recording before(loopbackRecorder());
    ASSERT_TRUE(before.start(30s)) << before.log();
    OnScreen velmor({VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    {
        const std::size_t clicked = before.now();
        ASSERT_TRUE(velmor.click("cmdla"));
        ASSERT_TRUE(waitUntil([&] { return onset(before.samples(clicked), kAudible); }, kSlow))
            << "no sound after a click on LA\n"
            << velmor.errorOutput();
        // The recorder, which holds the card's capture side, ends on its own: its device
        // went away too.
        const auto unplugging = std::chrono::steady_clock::now();
        const std::string failure = card.unplug(30s);
        ASSERT_EQ(failure, "") << velmor.errorOutput();
        // A figure for the report: under emulation, not a bound.
        std::cout
            << "alsa-unplugged: the card was freed "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - unplugging).count()
            << " s after the unplug began\n";
    }
    EXPECT_NE(readFile("/proc/asound/cards").find("no soundcards"), std::string::npos)
        << readFile("/proc/asound/cards");
    ASSERT_TRUE(waitUntil([&] { return told(velmor, lost) > 0; }, 30s))
        << "the program did not say that it lost its sound\n"
        << velmor.errorOutput();
    EXPECT_EQ(told(velmor, back), 0u) << "back before the card was\n" << velmor.errorOutput();

    const auto plugging = std::chrono::steady_clock::now();
    ASSERT_TRUE(card.plugIn()) << "the card did not come back";
    ASSERT_TRUE(waitUntil([&] { return told(velmor, back) > 0; }, kSlow))
        << "the program did not say that it plays again\n"
        << velmor.errorOutput();
    std::cout << "alsa-unplugged: playing again "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - plugging).count()
              << " s after the card was plugged in\n";
    Recording after(loopbackRecorder());
    ASSERT_TRUE(after.start(30s)) << after.log();
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, after, "alsa-after-unplug", heard, [&] {
        expectBuiltInOnAlsa(velmor.pid(), builtModule());
    }));
    // Each said once; nothing else said.
    std::string rest;
    for (const std::string& line : lines(velmor.errorsBesideTakes()))
        if (!line.starts_with(lost) && !line.starts_with(back))
            rest += line + "\n";
    EXPECT_EQ(told(velmor, lost), 1u) << velmor.errorOutput();
    EXPECT_EQ(told(velmor, back), 1u) << velmor.errorOutput();
    expectLaHeardThenSilenced(heard, rest);
}

// ---------------------------------------------------------------------------------------
// PipeWire as desktops run it (pipewire-session.sh), with only Midi Through on the sequencer
// or with no sequencer at all: the built-in plays through a PipeWire stream of its own.

// The streams PipeWire's PulseAudio face lists as playing into a sink, one block each.
std::vector<std::string> sinkInputs() {
    const auto listed = runProgram({"pactl", "list", "sink-inputs"}, {}, 30s);
    std::vector<std::string> blocks;
    if (!listed)
        return blocks;
    for (const std::string& line : lines(listed->out)) {
        if (line.starts_with("Sink Input #"))
            blocks.emplace_back();
        if (!blocks.empty())
            blocks.back() += line + "\n";
    }
    return blocks;
}

std::string joinedBlocks(const std::vector<std::string>& blocks) {
    return std::accumulate(blocks.begin(), blocks.end(), std::string());
}

std::vector<std::string> velmorStreams() {
    std::vector<std::string> found;
    for (const std::string& block : sinkInputs())
        if (block.find("node.name = \"VELMOR\"") != std::string::npos)
            found.push_back(block);
    return found;
}

void expectBuiltInPlaysThroughItsOwnPipeWireStream(const std::string& name) {
    ASSERT_NE(std::getenv("VELMOR_TEST_SINK"), nullptr) << "run in pipewire-session.sh";
    ASSERT_TRUE(velmorStreams().empty()) << "a VELMOR stream before the program started";
    Recording recording(sinkRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor({VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, name, heard, [&] {
        EXPECT_EQ(builtInSynthModule(velmor.pid()), builtModule());
        // Its own stream, not ALSA's device sent on to PipeWire, nor a card.
        const auto streams = velmorStreams();
        EXPECT_EQ(streams.size(), 1u) << "sink inputs:\n" << joinedBlocks(sinkInputs());
        if (!streams.empty()) {
            EXPECT_NE(streams.front().find("application.name = \"VELMOR\""), std::string::npos)
                << streams.front();
        }
        EXPECT_EQ(openPlaybackDevices(velmor.pid()), std::vector<std::string>{});
    }));
    expectLaHeardThenSilenced(heard, velmor.errorsBesideTakes());
    EXPECT_TRUE(waitUntil([] { return velmorStreams().empty(); }, 10s))
        << "the stream outlived the program";
}

TEST(PipeWireDesktop, WithOnlyMidiThroughTheBuiltInPlaysLaThroughItsOwnStream) {
    ASSERT_EQ(sequencerDestinations(), std::vector<std::string>{"Midi Through"})
        << "the guest should list Midi Through alone";
    expectBuiltInPlaysThroughItsOwnPipeWireStream("pipewire-built-in");
}

// A click on LA heard on `recording`, waiting as long as emulation needs.
bool laHeard(OnScreen& velmor, const Recording& recording) {
    const std::size_t clicked = recording.now();
    if (!velmor.click("cmdla"))
        return false;
    return waitUntil([&] { return onset(recording.samples(clicked), kAudible).has_value(); },
                     kSlow);
}

std::size_t linesStartingWith(const std::string& text, const std::string& start) {
    const auto all = lines(text);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(start); }));
}

// PipeWire, WirePlumber and the PulseAudio face killed and started again (pipewire-session.sh
// on SIGUSR1), as after a crash: the program says once that the sound is lost and once that
// it is back, and LA is heard again on a stream of its own.
TEST(PipeWireDesktop, AfterPipeWireRestartsTheBuiltInIsHeardAgain) {
    const char* session = std::getenv("VELMOR_TEST_SESSION_PID");
    const char* restarts = std::getenv("VELMOR_TEST_SESSION_RESTARTS");
    ASSERT_TRUE(session && restarts) << "run in pipewire-session.sh";
    OnScreen velmor({VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    {
        Recording before(sinkRecorder());
        ASSERT_TRUE(before.start(30s)) << before.log();
        ASSERT_TRUE(laHeard(velmor, before)) << "LA not heard before the restart\n"
                                             << velmor.errorOutput();
    }
    ASSERT_EQ(::kill(std::stoi(session), SIGUSR1), 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(restarts) == "1\n"; }, kSlow))
        << "the session did not come back";
    constexpr const char* kLost = "VELMOR lost its sound: PipeWire stopped; ";
    constexpr const char* kBack = "VELMOR plays again through PipeWire";
    // Not through ALSA's default device while PipeWire was down: that is the card itself here,
    // and holding it keeps the restarted PipeWire from playing.
    ASSERT_TRUE(
        waitUntil([&] { return linesStartingWith(velmor.errorOutput(), kBack) > 0; }, kSlow))
        << "not back on PipeWire:\n"
        << velmor.errorOutput();
    ASSERT_TRUE(waitUntil([] { return velmorStreams().size() == 1; }, kSlow))
        << joinedBlocks(sinkInputs());
    Recording after(sinkRecorder());
    ASSERT_TRUE(after.start(30s)) << after.log();
    EXPECT_TRUE(laHeard(velmor, after)) << "LA not heard after the restart\n"
                                        << velmor.errorOutput();
    std::cout << "said:\n" << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kLost), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), kBack), 1u) << velmor.errorOutput();
}

// Each copy has a stream of its own on PipeWire.
TEST(PipeWireDesktop, TwoCopiesBothSoundOnStreamsOfTheirOwnAndTheFirstToEndLeavesTheSecond) {
    ASSERT_NE(std::getenv("VELMOR_TEST_SINK"), nullptr) << "run in pipewire-session.sh";
    expectTwoCopiesBothSound(
        sinkRecorder(), "pipewire",
        [](pid_t, int copies) { return velmorStreams().size() == std::size_t(copies); },
        [](pid_t first, pid_t second) {
            EXPECT_EQ(builtInSynthModule(first), builtModule());
            EXPECT_EQ(builtInSynthModule(second), builtModule());
            EXPECT_EQ(velmorStreams().size(), 2u) << joinedBlocks(sinkInputs());
        });
}

// ---------------------------------------------------------------------------------------
// PipeWire without an ALSA sequencer (pipewire-session.sh, no-seq): nothing listed, the
// built-in on its own stream; and JACK through PipeWire under pw-jack.

TEST(PipeWireJack, WithNothingListedTheBuiltInPlaysLaThroughItsOwnStream) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    expectBuiltInPlaysThroughItsOwnPipeWireStream("pipewire-no-seq-built-in");
}

// jack_midi_dump on PipeWire's JACK, as the peer: its port is "midi_dump:input".
class PipeWireMidiDump {
public:
    PipeWireMidiDump() {
        Process::Options options;
        options.stdoutPath = dir_.path() + "/stdout";
        options.stderrPath = dir_.path() + "/stderr";
        // Line-buffered: jack_midi_dump's output goes to a file.
        process_ =
            std::make_unique<Process>(std::vector<std::string>{"pw-jack", "stdbuf", "-oL",
                                                               "jack_midi_dump", "-a", "midi_dump"},
                                      options);
    }
    // Whether the port is listed, at the longest `timeout`.
    bool waitForPort(std::chrono::milliseconds timeout) const {
        return waitUntil(
            [] {
                const auto ports = runProgram({"pw-jack", "jack_lsp"}, {}, 30s);
                return ports && ports->out.find("midi_dump:input") != std::string::npos;
            },
            timeout);
    }
    std::vector<MidiEvent> events() const {
        return parseMidiDump(readFile(dir_.path() + "/stdout"));
    }
    std::string errorOutput() const { return readProgramErrors(dir_.path() + "/stderr"); }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

// PipeWire's links as pw-link lists them, for a failure message.
std::string pipeWireLinks() {
    const auto listed = runProgram({"pw-link", "-l", "-I"}, {}, 30s);
    return listed ? "pw-link -l:\n" + listed->out + listed->err : "pw-link did not answer\n";
}

// The audio ports of PipeWire's JACK face whose client is VELMOR, as jack_lsp -t lists them
// (a port's name, then its type on the next line, indented).
std::vector<std::string> velmorJackAudioPorts() {
    const auto listed = runProgram({"pw-jack", "jack_lsp", "-t"}, {}, 30s);
    std::vector<std::string> ports;
    if (!listed)
        return ports;
    const auto all = lines(listed->out);
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].starts_with("VELMOR:") && all[i + 1].find("audio") != std::string::npos)
            ports.push_back(all[i]);
    return ports;
}

// A user who starts the program under pw-jack, with no JACK MIDI port to play to: PipeWire's
// JACK answers, so the built-in plays there, as a JACK client of its own linked to the sink.
TEST(PipeWireJack, UnderPwJackWithNothingListedTheBuiltInPlaysLaOnPipeWiresJack) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    ASSERT_NE(std::getenv("VELMOR_TEST_SINK"), nullptr) << "run in pipewire-session.sh";
    Recording recording(sinkRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor({"pw-jack", VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, "pw-jack-built-in", heard, [&] {
        EXPECT_EQ(builtInSynthModule(velmor.pid()), builtModule());
        const auto ports = velmorJackAudioPorts();
        EXPECT_GE(ports.size(), 1u) << "no VELMOR audio port on PipeWire's JACK";
        std::cout << "pw-jack-built-in: JACK audio ports:";
        for (const std::string& port : ports)
            std::cout << " " << port;
        std::cout << "\n";
    }));
    expectLaHeardThenSilenced(heard, velmor.errorsBesideTakes());
    EXPECT_TRUE(waitUntil([] { return velmorJackAudioPorts().empty(); }, 10s))
        << "the program's JACK client outlived it";
}

// PipeWire's JACK face under pw-jack is the JACK the program lists: its MIDI output to the
// peer there, jack_midi_dump.
TEST(PipeWireJack, PwJackProgramReachesPwJackMidiDumpAndExitEndsIt) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    PipeWireMidiDump dump;
    ASSERT_TRUE(dump.waitForPort(kSlow))
        << "jack_midi_dump's port is not listed on PipeWire's JACK\n"
        << dump.errorOutput();

    OnScreen velmor({"pw-jack", VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    // PipeWire makes the link a while after the program asked for it (seconds, under
    // emulation); a player's first click comes later than a test's.
    std::string links;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto listed = runProgram({"pw-jack", "jack_lsp", "-c"}, {}, 30s);
            links = listed ? listed->out : "";
            // jack_lsp -c: a port, then each port linked to it on a line of its own, indented.
            const auto all = lines(links);
            const auto at = std::find(all.begin(), all.end(), "midi_dump:input");
            return at != all.end() && at + 1 != all.end() && (at + 1)->starts_with("   VELMOR:");
        },
        30s))
        << "the program's port is not linked to jack_midi_dump's\n"
        << links;
    // PipeWire 0.3.65's JACK now and then loses an event that the program wrote into its
    // port in time (seen in about 1 of 35 guest sessions, with the note's write logged):
    // then one more click, and its note must arrive.
    std::vector<MidiEvent> events;
    const auto noteArrives = [&](std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                events = dump.events();
                return !events.empty();
            },
            timeout);
    };
    ASSERT_TRUE(velmor.click("cmdla"));
    if (!noteArrives(10s)) {
        std::cout << "pw-jack: the first note was lost on the way; clicking once more\n"
                  << pipeWireLinks();
        ASSERT_TRUE(velmor.click("cmdla"));
        ASSERT_TRUE(noteArrives(30s))
            << "no note reached jack_midi_dump, from two clicks\n"
            << velmor.errorOutput() << links << pipeWireLinks()
            << (velmor.waitForBox(0ms) ? "a second window titled VELMOR shows\n" : "");
    }
    EXPECT_EQ(events.front().bytes, (std::vector<std::uint8_t>{0x90, kLaNote, 127}));
    EXPECT_EQ(noteOns(events, 1), std::vector<int>{kLaNote});
    // jack_midi_dump is listed: the built-in is not added, so never loaded. pw-jack execs the
    // program: the same process.
    EXPECT_EQ(builtInSynthModule(velmor.pid()), "");

    ASSERT_TRUE(velmor.click("cmdexit"));
    const auto box = velmor.waitForBox(30s);
    ASSERT_TRUE(box) << "no closing box\n" << velmor.errorOutput();
    ASSERT_TRUE(velmor.dismiss(*box));
    const auto status = velmor.waitForExit(10s);
    ASSERT_TRUE(status) << "the program did not end at the closing box";
    EXPECT_EQ(*status, 0) << velmor.errorOutput();
    EXPECT_EQ(velmor.errorsBesideTakes(), "");
}

// PipeWire shows a new link before the peer's end of it reads; a note sent at once could be
// lost. Many opens, each sending at once, on a guest kept busy, as a loaded desktop is.
TEST(PipeWireJack, ANoteSentAsSoonAsThePortOpensReachesThePeerOnABusyMachine) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    PipeWireMidiDump dump;
    ASSERT_TRUE(dump.waitForPort(kSlow))
        << "jack_midi_dump's port is not listed on PipeWire's JACK\n"
        << dump.errorOutput();

    std::vector<std::unique_ptr<Process>> load;
    for (int core = 0; core < 2; ++core)
        load.push_back(std::make_unique<Process>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}, Process::Options{}));
    constexpr int kOpens = 60;
    const auto sent = runProgram(
        {"pw-jack", VELMOR_SEND_AFTER_OPEN, "midi_dump:input", std::to_string(kOpens)}, {}, 150s);
    load.clear();
    ASSERT_TRUE(sent) << "send-after-open did not end";
    ASSERT_EQ(sent->status, 0) << sent->err;

    std::vector<int> expected(kOpens);
    std::iota(expected.begin(), expected.end(), 20);
    std::vector<MidiEvent> events;
    waitUntil(
        [&] {
            events = dump.events();
            return noteOns(events, 1).size() >= expected.size();
        },
        10s);
    EXPECT_EQ(noteOns(events, 1), expected) << pipeWireLinks();
}

// ---------------------------------------------------------------------------------------
// The Debian package, installed with dpkg -i (install-package.sh), on plain ALSA.

// The installed program and its module, where the package puts them.
constexpr const char* kInstalledProgram = "/usr/bin/velmor";
constexpr const char* kInstalledModule = "/usr/lib/x86_64-linux-gnu/velmor/velmor-synth.so";
constexpr const char* kDesktopEntry = "/usr/share/applications/io.github.velmor.Velmor.desktop";

// The command line of the installed desktop entry's Exec key, field codes left out, as a
// desktop's launcher runs it.
std::vector<std::string> desktopEntryCommand() {
    std::vector<std::string> words;
    for (const std::string& line : lines(readFile(kDesktopEntry)))
        if (line.starts_with("Exec=")) {
            std::istringstream in(line.substr(5));
            for (std::string word; in >> word;)
                if (!word.starts_with('%'))
                    words.push_back(word);
        }
    return words;
}

// The entry runs the program itself: an ELF binary on the PATH, no launcher before it.
void expectTheEntryRunsTheProgramItself(const std::vector<std::string>& command) {
    ASSERT_FALSE(command.empty()) << "no installed desktop entry with an Exec line in "
                                  << kDesktopEntry;
    ASSERT_EQ(findProgram(command.front()), kInstalledProgram);
    EXPECT_EQ(readFile(kInstalledProgram).substr(0, 4), "\x7f"
                                                        "ELF")
        << kInstalledProgram << " is not the program";
}

TEST(InstalledPackage, TheDesktopEntryStartsTheProgramAndItsBuiltInPlaysLa) {
    ASSERT_NO_FATAL_FAILURE(expectPlainAlsaWithMidiThroughAlone());
    const auto command = desktopEntryCommand();
    ASSERT_NO_FATAL_FAILURE(expectTheEntryRunsTheProgramItself(command));
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor(command, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(velmor.pid()) + "/exe"),
              kInstalledProgram);
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, "installed", heard, [&] {
        expectBuiltInOnAlsa(velmor.pid(), kInstalledModule);
    }));
    expectLaHeardThenSilenced(heard, velmor.errorsBesideTakes());
}

// A D-Bus session bus of the test's own, with a notification service on it and dbus-monitor
// watching what is sent to that service.
class NotificationBus {
public:
    NotificationBus() {
        if (!bus_.ok()) {
            failure_ = "dbus-daemon gave no address: " + bus_.log();
            return;
        }
        Process::Options watch;
        watch.env = env();
        watch.stdoutPath = dir_.path() + "/monitor";
        watch.stderrPath = dir_.path() + "/monitor.log";
        monitor_ = std::make_unique<Process>(
            std::vector<std::string>{"dbus-monitor", "--address", bus_.address(),
                                     "interface='org.freedesktop.Notifications'"},
            watch);
        Process::Options serve = watch;
        serve.stdoutPath = dir_.path() + "/service";
        serve.stderrPath = dir_.path() + "/service.log";
        service_ = std::make_unique<Process>(
            std::vector<std::string>{"python3", VELMOR_NOTIFICATION_SERVER}, serve);
        if (!waitUntil([&] { return readFile(serve.stdoutPath) == "ready\n"; }, 30s))
            failure_ = "the notification service did not start: " + readFile(serve.stderrPath);
        // dbus-monitor is a monitor once the bus says so.
        else if (!waitUntil(
                     [&] { return bus_.log().find("became a monitor") != std::string::npos; }, 30s))
            failure_ = "dbus-monitor did not start: " + readFile(watch.stderrPath);
    }
    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    std::map<std::string, std::string> env() const { return bus_.env(); }
    std::string watched() const { return readFile(dir_.path() + "/monitor"); }

private:
    TempDir dir_;
    std::string failure_;
    SessionBus bus_;
    std::unique_ptr<Process> monitor_;
    std::unique_ptr<Process> service_;
};

// On a machine without a sound card (the guest has none: --no-card) the built-in cannot
// sound. Started from the menu, stderr goes nowhere a person sees: the desktop is told, and
// the program plays on to Midi Through.
TEST(InstalledPackageWithoutSound, WithNoAudioOutputTheDesktopIsToldWhyAndTheProgramPlaysOn) {
    ASSERT_FALSE(fs::exists("/proc/asound/Loopback")) << "the guest should have no sound card";
    ASSERT_EQ(sequencerDestinations(), std::vector<std::string>{"Midi Through"});
    const auto command = desktopEntryCommand();
    ASSERT_NO_FATAL_FAILURE(expectTheEntryRunsTheProgramItself(command));
    NotificationBus bus;
    ASSERT_TRUE(bus.ok()) << bus.failure();
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    const SeqAddress through{14, 0};
    ASSERT_TRUE(tap.listen(through)) << "cannot listen to Midi Through";

    // The main window is the first window: no warning box before it.
    OnScreen velmor(command, bus.env());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    EXPECT_FALSE(velmor.waitForBox(0ms)) << "a box came up";

    std::string watched;
    EXPECT_TRUE(waitUntil(
        [&] {
            watched = bus.watched();
            return watched.find("member=Notify") != std::string::npos;
        },
        30s))
        << "no notification was sent\n"
        << watched;
    // Notify's first argument is the application's name, the summary comes after the icon.
    EXPECT_NE(watched.find("string \"VELMOR\""), std::string::npos) << watched;
    EXPECT_NE(watched.find("string \"" + std::string(kNoSound) + "\""), std::string::npos)
        << watched;
    // The same words on stderr, one line: why, then what to do.
    const auto said = linesWith(velmor.errorOutput(), "no sound");
    ASSERT_EQ(said.size(), 1u) << velmor.errorOutput();
    const std::string prefix = std::string(kNoSound) + ": ";
    ASSERT_TRUE(said.front().starts_with(prefix)) << said.front();
    const std::string why =
        said.front().substr(prefix.size(), said.front().find(';') - prefix.size());
    EXPECT_NE(said.front().find("; "), std::string::npos) << "no advice in " << said.front();
    // The package brings the module and the soundfont: what is missing is the audio output.
    EXPECT_NE(said.front().find("audio"), std::string::npos) << said.front();
    std::cout << "the program said: " << said.front() << "\n";
    ASSERT_GT(why.size(), 1u) << said.front();
    // The body is the line's words after the summary, its first letter made a capital.
    EXPECT_NE(watched.find(why.substr(1)), std::string::npos) << "the notification does not say\n"
                                                              << why << "\n"
                                                              << watched;

    ASSERT_TRUE(velmor.click("cmdla"));
    EXPECT_TRUE(tap.waitForMidi(through, 1, 30s)) << "nothing came out of Midi Through";
    ASSERT_TRUE(velmor.click("cmdexit"));
    const auto box = velmor.waitForBox(30s);
    ASSERT_TRUE(box) << "no closing box\n" << velmor.errorOutput();
    ASSERT_TRUE(velmor.dismiss(*box));
    const auto status = velmor.waitForExit(30s);
    ASSERT_TRUE(status) << "the program did not end at the closing box";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(tap.waitForMidi(through, 1 + resetMessages().size(), 30s));
    std::vector<MidiBytes> expected{{0x90, kLaNote, 127}};
    const auto reset = resetMessages();
    expected.insert(expected.end(), reset.begin(), reset.end());
    EXPECT_EQ(tap.midiFrom(through), expected);
}

} // namespace
} // namespace velmor::test
