// Sound a person would hear: the program started the way run.sh starts it, through
// scripts/with-synth.sh, on a JACK dummy server; FluidSynth's audio captured and measured.
#include "tests/e2e/RunningVelmor.h"
#include "tests/sound/AudioCapture.h"
#include "tests/sound/Tone.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
// A440, the LA key: semitone 9 above middle C.
constexpr double kLaHz = 440.0;
constexpr int kLaNote = 69;
// Louder than this is sound; FluidSynth plays a full-velocity piano note around 0.1.
constexpr float kAudible = 1e-3f;

// ---- The measures themselves, on tones made here ----

// `seconds` of a tone whose partials are near the multiples of `hz`, at these amplitudes, its
// level falling by `fadePerSecond` (a factor of e every 1/fadePerSecond seconds). Partial k
// runs sharp by sqrt(1 + stretch k^2) against the first, as the overtones of a stiff string do.
std::vector<float> makeTone(double hz, const std::vector<double>& partials, double seconds,
                            double fadePerSecond, double stretch) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double value = 0.0;
        for (std::size_t k = 0; k < partials.size(); ++k) {
            const double number = double(k + 1);
            const double partialHz =
                hz * number * std::sqrt((1 + stretch * number * number) / (1 + stretch));
            value += partials[k] * std::sin(2 * std::numbers::pi * partialHz * t + number);
        }
        samples[i] = static_cast<float>(0.2 * value * std::exp(-fadePerSecond * t));
    }
    return samples;
}

TEST(ToneMeasure, FindsTheFundamentalOfPlainRichAndFadingTones) {
    struct Case {
        const char* name;
        double hz;
        std::vector<double> partials;
        double fadePerSecond;
        double stretch;
    };
    const Case cases[] = {
        {"A4 alone", 440.0, {1.0}, 0.0, 0.0},
        {"A4 under louder overtones", 440.0, {0.4, 1.0, 0.8, 0.5, 0.3}, 0.0, 0.0},
        {"A4 fading", 440.0, {1.0, 0.6, 0.3, 0.2}, 4.0, 0.0},
        {"A4 with sharp overtones", 440.0, {1.0, 0.8, 0.7, 0.6, 0.5, 0.4}, 4.0, 0.002},
        {"A#4, a semitone above", 466.16, {1.0, 0.5}, 0.0, 0.0},
        {"G#4, a semitone below", 415.30, {1.0, 0.5}, 0.0, 0.0},
        {"A3, an octave below", 220.0, {1.0, 0.7, 0.5}, 0.0, 0.0},
        {"A5, an octave above", 880.0, {1.0, 0.3}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto tone = makeTone(c.hz, c.partials, 0.3, c.fadePerSecond, c.stretch);
        const auto hz = fundamental(tone, kRate);
        ASSERT_TRUE(hz) << c.name;
        EXPECT_NEAR(*hz, c.hz, c.hz * 0.002) << c.name;
    }
}

TEST(ToneMeasure, SilenceAndNoiseHaveNoFundamental) {
    EXPECT_FALSE(fundamental(std::vector<float>(14400, 0.0f), kRate));
    std::minstd_rand random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(14400);
    for (float& sample : noise)
        sample = uniform(random);
    EXPECT_FALSE(fundamental(noise, kRate));
}

// ---- The program with FluidSynth ----

// The program as run.sh starts it. The script's log goes to a directory of the test's own.
RunningVelmor::Launch throughScript(const TempDir& runtime, bool withPeer) {
    RunningVelmor::Launch launch;
    launch.withPeer = withPeer;
    launch.command = {VELMOR_WITH_SYNTH, VELMOR_BINARY};
    launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    // FluidSynth loads its soundfont before the program starts.
    launch.windowTimeout = 90s;
    // A long period, so that FluidSynth keeps up on a loaded machine.
    launch.jackPeriod = 1024;
    return launch;
}

bool anySynthPort(const std::optional<std::vector<std::string>>& ports) {
    return ports && std::any_of(ports->begin(), ports->end(), [](const std::string& port) {
               return port.starts_with("fluidsynth");
           });
}

// The FluidSynth logs the script left in `runtime`, for a failure message.
std::string synthLogs(const TempDir& runtime) {
    std::string logs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path(), ec))
        if (entry.path().filename().string().starts_with("velmor-fluidsynth."))
            logs.append("\n")
                .append(entry.path().string())
                .append(":\n")
                .append(readFile(entry.path().string()));
    return logs;
}

// Waits for the box that a click on E X I T brings up, without closing it.
bool waitForClosingBox(RunningVelmor& velmor, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            const auto windows = velmor.xdo().findWindows("VELMOR");
            return std::any_of(windows.begin(), windows.end(),
                               [&](WindowId id) { return id != velmor.window(); });
        },
        timeout);
}

std::vector<std::string> linesWith(const std::string& text, const std::string& word) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(word) != std::string::npos)
            found.push_back(line);
    return found;
}

TEST(Sound, LaSoundsAt440HzThroughFluidSynthAndTheExitSilencesIt) {
    ASSERT_FALSE(findProgram("fluidsynth").empty())
        << "install FluidSynth: scripts/install-deps.sh";
    TempDir runtime;
    RunningVelmor velmor(throughScript(runtime, /*withPeer=*/false));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n"
                             << velmor.errorOutput() << synthLogs(runtime);
    AudioCapture capture(velmor.jack(), "fluidsynth", 30s);
    ASSERT_TRUE(capture.ok()) << capture.failure();
    const auto seconds = [&](double s) {
        return static_cast<std::size_t>(s * capture.sampleRate());
    };

    const std::size_t clicked = capture.now();
    ASSERT_TRUE(velmor.click("cmdla"));
    std::optional<std::size_t> start;
    ASSERT_TRUE(waitUntil(
        [&] {
            start = onset(capture.samples(), kAudible, clicked);
            return start.has_value();
        },
        30s))
        << "no sound after a click on LA\n"
        << velmor.errorOutput() << synthLogs(runtime);

    // Half a second of the tone, then E X I T while it still sounds. The reset goes out before
    // the closing box shows; while the box is up the program, and with it FluidSynth, still
    // runs. FluidSynth's reverb rings on for a moment after the reset: a second later it is
    // quiet.
    ASSERT_TRUE(capture.waitForSamples(*start + seconds(0.5), 30s));
    const std::size_t exitClicked = capture.now();
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(waitForClosingBox(velmor, 30s)) << "no closing box";
    const std::size_t boxShown = capture.now();
    ASSERT_TRUE(capture.waitForSamples(boxShown + seconds(1.5), 30s));
    EXPECT_TRUE(anySynthPort(velmor.jack().ports())) << "FluidSynth ended before the program";
    ASSERT_TRUE(velmor.dismissBox(30s));
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the script did not end with the program";
    EXPECT_EQ(*status, 0);

    const std::vector<float> audio = capture.samples();
    const std::string wav = std::filesystem::absolute("sound_cmdla.wav").string();
    EXPECT_TRUE(writeWav(wav, audio, capture.sampleRate())) << wav;
    const std::span<const float> all(audio);
    // Past the attack, where the piano tone is steady enough to have one period.
    const auto steady = all.subspan(*start + seconds(0.1), seconds(0.3));
    const double beforeExit = rms(all.subspan(exitClicked - seconds(0.1), seconds(0.1)));
    const double afterExit = rms(all.subspan(boxShown + seconds(1.0), seconds(0.5)));
    const auto hz = fundamental(steady, capture.sampleRate());
    std::cout << "LA: " << (hz ? std::to_string(*hz) : "no pitch") << " Hz, level " << rms(steady)
              << " after the onset, " << beforeExit << " before the exit, " << afterExit
              << " a second after the closing box showed; audio in " << wav << "\n";

    ASSERT_TRUE(hz) << "no clear pitch in the tone (" << wav << ")";
    EXPECT_NEAR(*hz, kLaHz, kLaHz * 0.01);
    EXPECT_GT(beforeExit, kAudible) << "the tone had faded before the exit";
    // A piano note left to ring fades by some 20 dB in that time; the reset takes it below 40.
    EXPECT_LT(afterExit, 0.01 * beforeExit) << "the exit did not silence the note";

    // The script stopped FluidSynth, and nothing of it reached the terminal.
    EXPECT_TRUE(waitUntil([&] { return !anySynthPort(velmor.jack().ports()); }, 10s))
        << "FluidSynth still runs after the program ended";
    const std::string terminal = velmor.errorOutput();
    EXPECT_TRUE(linesWith(terminal, "fluidsynth").empty()) << terminal;
    EXPECT_TRUE(linesWith(terminal, "no sound").empty()) << terminal;
}

TEST(Sound, ASynthesizerThatRunsAlreadyIsUsedAsItIs) {
    TempDir runtime;
    RunningVelmor velmor(throughScript(runtime, /*withPeer=*/true));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    EXPECT_FALSE(anySynthPort(velmor.jack().ports())) << "FluidSynth was started all the same";
    ASSERT_TRUE(velmor.click("cmdla"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(1, 30s)) << "the note did not reach the peer";
    EXPECT_EQ(noteOns(velmor.dump()->events()), std::vector<int>{kLaNote});
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.dismissBox(30s)) << "no closing box";
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(linesWith(velmor.errorOutput(), "no sound").empty()) << velmor.errorOutput();
}

TEST(Sound, WithoutFluidSynthTheProgramStillStartsAfterOneLine) {
    // A FluidSynth that fails as one without an audio device does.
    TempDir bin;
    const std::string fake = bin.path() + "/fluidsynth";
    std::ofstream(fake) << "#!/bin/sh\necho 'fluidsynth: error: no audio device' >&2\nexit 1\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    TempDir runtime;
    RunningVelmor::Launch launch = throughScript(runtime, /*withPeer=*/false);
    const char* path = std::getenv("PATH");
    launch.env["PATH"] = bin.path() + ":" + (path ? path : "/usr/bin:/bin");

    RunningVelmor velmor(launch);
    // The first window is the program's own warning that no MIDI port is there.
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    const std::string terminal = velmor.errorOutput();
    const std::vector<std::string> lines = linesWith(terminal, "no sound");
    ASSERT_EQ(lines.size(), 1u) << terminal;
    EXPECT_NE(lines[0].find("FluidSynth did not start"), std::string::npos) << lines[0];
    // What FluidSynth said is in the log that the line names, not on the terminal.
    EXPECT_EQ(terminal.find("no audio device"), std::string::npos) << terminal;
    const std::size_t from = lines[0].find(runtime.path());
    ASSERT_NE(from, std::string::npos) << lines[0];
    const std::string log = lines[0].substr(from, lines[0].find(')', from) - from);
    EXPECT_NE(readFile(log).find("no audio device"), std::string::npos) << log;
}

} // namespace
} // namespace velmor::test
