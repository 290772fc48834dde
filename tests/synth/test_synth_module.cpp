// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The synthesizer module as the program uses it: loaded with dlopen from the build tree, on
// a JACK dummy server, its ports captured by a client of the test's own.
#include "sound/SystemMidiOut.h"
#include "sound/builtin/SynthModule.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/JackServer.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr double kLaHz = 440.0;
constexpr std::uint8_t kLaNote = 69;
// Louder than this is sound; a full-velocity piano note plays around 0.1.
constexpr float kAudible = 1e-3f;

// An open synthesizer, closed at the end.
class OpenSynth {
public:
    OpenSynth(const LoadedModule& module, const char* soundfont) : module_(module) {
        char why[256] = "";
        synth_ = module_->open(soundfont, nullptr, nullptr, why, sizeof why);
        why_ = why;
    }
    ~OpenSynth() { close(); }
    OpenSynth(const OpenSynth&) = delete;
    OpenSynth& operator=(const OpenSynth&) = delete;

    VelmorSynth* get() const { return synth_; }
    const std::string& why() const { return why_; }
    void send(const MidiBytes& bytes) const { module_.send(synth_, bytes); }
    void close() {
        if (synth_)
            module_->close(std::exchange(synth_, nullptr));
    }

private:
    const LoadedModule& module_;
    VelmorSynth* synth_ = nullptr;
    std::string why_;
};

float peak(std::span<const float> samples) {
    float most = 0;
    for (const float sample : samples)
        most = std::max(most, std::fabs(sample));
    return most;
}

// The in-process libjack of the module reaches the test's server through the environment.
class OnJack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.log();
        for (const auto& [key, value] : server_.env())
            env_.set(key, value);
        ASSERT_TRUE(module_.ok()) << module_.failure();
    }

    JackServer server_;
    ScopedEnv env_;
    LoadedModule module_{VELMOR_SYNTH_MODULE};
};

TEST_F(OnJack, LaSoundsAt440HzAndTheResetSilencesIt) {
    OpenSynth synth(module_, kSoundfont);
    ASSERT_NE(synth.get(), nullptr) << synth.why();
    const std::string description = module_->describe(synth.get());
    EXPECT_EQ(description, "jack " + std::to_string(server_.period()) + " frames x 2 @ " +
                               std::to_string(server_.sampleRate()) + " Hz");
    AudioCapture capture(server_, "VELMOR", 10s);
    ASSERT_TRUE(capture.ok()) << capture.failure();
    EXPECT_EQ(capture.sources().size(), 2u);
    const auto seconds = [&](double s) {
        return static_cast<std::size_t>(s * capture.sampleRate());
    };

    // Some silence first: nothing sounds before a note is sent.
    ASSERT_TRUE(capture.waitForSamples(capture.now() + seconds(0.2), 10s));
    const std::size_t sent = capture.now();
    synth.send({0x90, kLaNote, 127});
    ASSERT_TRUE(capture.waitForSamples(capture.now() + seconds(0.6), 10s));
    const std::vector<float> played = capture.samples();
    const auto start = onset(played, kAudible);
    ASSERT_TRUE(start) << "no sound after the note-on";
    EXPECT_GE(*start, sent) << "sound before the note was sent";
    const auto steady = std::span<const float>(played).subspan(*start + seconds(0.1), seconds(0.3));
    const auto hz = fundamental(steady, capture.sampleRate());
    ASSERT_TRUE(hz) << "no clear pitch; level " << rms(steady);
    EXPECT_NEAR(*hz, kLaHz, kLaHz * 0.01);
    EXPECT_GT(rms(steady), kAudible);

    // The program's exit: the reset, a flush, and then not a sample of sound.
    module_.sendReset(synth.get());
    module_->flush(synth.get());
    const std::size_t flushed = capture.now();
    ASSERT_TRUE(capture.waitForSamples(flushed + seconds(0.5), 10s));
    // The capture counts the audio of a cycle from the cycle's start, and the reset took
    // effect within that cycle, at its frame: from one period on, nothing may sound.
    const std::size_t silent = flushed + static_cast<std::size_t>(server_.period());
    const std::vector<float> after = capture.samples();
    std::size_t last = flushed;
    for (std::size_t i = flushed; i < after.size(); ++i)
        if (std::fabs(after[i]) > 1e-6f)
            last = i;
    std::cout << "LA: " << *hz << " Hz, sound " << *start - sent << " frames after the send, "
              << "the last of it " << last - flushed << " frames after the flush returned; "
              << module_->underruns(synth.get()) << " xruns\n";
    EXPECT_LT(peak(std::span<const float>(after).subspan(silent, seconds(0.4))), 1e-6f)
        << "sound after the reset was flushed";
}

// A flood that fills the synthesizer's queue (4096 messages, drained 256 a period), then the
// program's exit through the output it uses: the reset still silences every channel whatever
// the queue holds, and the close tells how many messages never reached the synthesizer.
TEST_F(OnJack, AFullQueueStillTakesTheExitsResetAndTheCloseTellsTheDrops) {
    SystemMidiSettings settings;
    settings.systems = {MidiSystem::Jack, MidiSystem::Builtin};
    settings.synthModule = VELMOR_SYNTH_MODULE;
    settings.soundfont = kSoundfont;
    auto midi = makeMidiOut(std::move(settings));
    ASSERT_EQ(midi->midiOutGetNumDevs(), 1);
    MidiHandle handle = 0;
    ASSERT_EQ(midi->midiOutOpen(&handle, 0, 0, 0, 0), 0u);
    midi->startSynth();
    AudioCapture capture(server_, "VELMOR", 30s);
    ASSERT_TRUE(capture.ok()) << capture.failure();
    const auto seconds = [&](double s) {
        return static_cast<std::size_t>(s * capture.sampleRate());
    };
    // Ready once a note sounds: nothing after it waits in the loader.
    const std::size_t first = capture.now();
    midi->midiOutShortMsg(handle, 0x7F0090u | kLaNote << 8);
    ASSERT_TRUE(
        waitUntil([&] { return onset(capture.samples(), kAudible, first).has_value(); }, 30s))
        << "the synthesizer never sounded";

    // Far more than the queue takes before the callback can drain it, on every channel.
    constexpr int kFlood = 50000;
    for (int i = 0; i < kFlood; ++i) {
        const std::uint32_t status = 0x90u | static_cast<std::uint32_t>(i % 16);
        const std::uint32_t note = 36 + static_cast<std::uint32_t>(i / 16 % 60);
        midi->midiOutShortMsg(handle, status | note << 8 | 100u << 16);
    }
    midi->midiOutReset(handle);
    const std::size_t flushed = capture.now();
    ASSERT_TRUE(capture.waitForSamples(flushed + seconds(0.5), 10s));
    const std::vector<float> after = capture.samples();
    // The reset took effect within the cycle under way when the flush returned.
    const std::size_t silent = flushed + static_cast<std::size_t>(server_.period());
    EXPECT_LT(peak(std::span<const float>(after).subspan(silent, seconds(0.4))), 1e-6f)
        << "sound after the reset was flushed";

    testing::internal::CaptureStderr();
    EXPECT_EQ(midi->midiOutClose(handle), 0u);
    const std::string told = testing::internal::GetCapturedStderr();
    std::smatch count;
    ASSERT_TRUE(std::regex_match(
        told, count, std::regex("VELMOR dropped ([0-9]+) notes on the way to its synthesizer\n")))
        << told;
    const long dropped = std::stol(count[1]);
    std::cout << "a flood of " << kFlood << " messages: " << dropped << " dropped\n";
    EXPECT_GT(dropped, 0);
    EXPECT_LE(dropped, kFlood);
}

TEST_F(OnJack, CloseIsBoundedWhenTheServerHasDied) {
    OpenSynth synth(module_, kSoundfont);
    ASSERT_NE(synth.get(), nullptr) << synth.why();
    server_.kill(SIGKILL);
    const auto begin = Clock::now();
    synth.send({0x90, kLaNote, 127});
    module_.sendReset(synth.get());
    module_->flush(synth.get());
    synth.close();
    const auto took = Clock::now() - begin;
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
}

// On a server without playback ports the synthesizer plays all the same, and says once,
// through its notice, that nothing connects it to a sound card.
// A file that looks like a SoundFont from its header but is cut short: FluidSynth's own
// reason follows the refusal, kept from the thread that read it.
TEST_F(OnJack, OpenRefusesASoundfontFluidSynthCannotReadWithItsReason) {
    TempDir dir;
    const std::string cut = dir.path() + "/cut.sf2";
    std::ofstream(cut, std::ios::binary) << std::string("RIFF\x04\0\0\0sfbk", 12);
    OpenSynth synth(module_, cut.c_str());
    EXPECT_EQ(synth.get(), nullptr);
    const std::string refused = "FluidSynth could not read " + cut + ": ";
    EXPECT_EQ(synth.why().rfind(refused, 0), 0u) << synth.why();
    EXPECT_GT(synth.why().size(), refused.size()) << "no reason of FluidSynth's own";
}

TEST(SynthModule, SaysSoWhenNothingConnectsItToASoundCard) {
    JackServer server(48000, 256, std::nullopt, /*playbackPorts=*/0);
    ASSERT_TRUE(server.ok()) << server.log();
    const ScopedEnv env(server.env());
    LoadedModule module(VELMOR_SYNTH_MODULE);
    ASSERT_TRUE(module.ok()) << module.failure();
    std::vector<std::string> lines;
    const VelmorSynthNotice collect = [](void* context, const char* line) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
    };
    char why[256] = "";
    VelmorSynth* synth = module->open(kSoundfont, collect, &lines, why, sizeof why);
    ASSERT_NE(synth, nullptr) << why;
    EXPECT_EQ(lines, std::vector<std::string>{
                         "VELMOR plays through JACK but nothing connects it to a sound card: the "
                         "server has no playback ports; connect VELMOR:out_1 and out_2 with a "
                         "patchbay"});
    module->close(synth);
}

TEST(SynthModule, OpenRefusesAMissingOrForeignSoundfontWithAReason) {
    LoadedModule module(VELMOR_SYNTH_MODULE);
    ASSERT_TRUE(module.ok()) << module.failure();
    TempDir dir;
    const std::string text = dir.path() + "/notes.sf2";
    std::ofstream(text) << "not a soundfont\n";
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.path() + "/missing.sf2", "soundfont " + dir.path() + "/missing.sf2 not found"},
        {text, text + " is not a SoundFont file"},
    };
    for (const Case& c : cases) {
        OpenSynth synth(module, c.path.c_str());
        EXPECT_EQ(synth.get(), nullptr) << c.path;
        EXPECT_EQ(synth.why(), c.reason);
    }
    // A reason cut to the room given, still a terminated string.
    char why[8] = "xxxxxxx";
    EXPECT_EQ(module->open(cases[0].path.c_str(), nullptr, nullptr, why, sizeof why), nullptr);
    EXPECT_EQ(std::string(why), "soundfo");
}

} // namespace
} // namespace velmor::test
