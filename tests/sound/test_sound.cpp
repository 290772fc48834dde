// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Sound a person would hear: the program as a user starts it, its built-in synthesizer playing
// on a JACK dummy server that has no MIDI input, its audio captured and measured.
#include "tests/support/AudioCapture.h"
#include "tests/support/EndsThroughTheBox.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Text.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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

// ---- The program with its built-in synthesizer ----

// The program as a user starts it, on a JACK server without a MIDI input: nothing else is
// listed, so the built-in synthesizer is the entry it plays, on that server.
RunningVelmor::Launch builtIn(const TempDir& runtime,
                              const std::vector<std::string>& arguments = {}) {
    RunningVelmor::Launch launch;
    launch.withPeer = false;
    launch.command = {VELMOR_BINARY};
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    // Private, so that neither the toolkit nor a PipeWire socket of the machine's comes in.
    launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    // A long period, so that the synthesizer keeps up on a loaded machine.
    launch.jackPeriod = 1024;
    return launch;
}

// Waits for a synthesizer client that is not among `known`; its name.
std::optional<std::string> waitForSynth(const JackServer& server, std::chrono::milliseconds timeout,
                                        const std::vector<std::string>& known = {}) {
    std::optional<std::string> found;
    waitUntil(
        [&] {
            for (const std::string& client : synthClients(server))
                if (std::find(known.begin(), known.end(), client) == known.end())
                    found = client;
            return found.has_value();
        },
        timeout);
    return found;
}

// Stops the server (SIGSTOP) once `count` copies' MIDI keyboard inputs are on it: each opens
// beside its synthesizer, so that once all are there no open of the program's start is still
// under way when the server stops.
::testing::AssertionResult stopOnceOpen(JackServer& server, std::ptrdiff_t count) {
    const bool open = waitUntil(
        [&] {
            const auto ports = server.ports();
            return ports &&
                   std::count_if(ports->begin(), ports->end(), [](const std::string& port) {
                       return port.starts_with("VELMOR-keyboard") && port.ends_with(":in");
                   }) >= count;
        },
        30s);
    if (!open)
        return ::testing::AssertionFailure() << "the keyboard input did not open";
    server.signal(SIGSTOP);
    return ::testing::AssertionSuccess();
}

// Waits for the program's synthesizer on its server and starts a capture of its audio
// outputs, in `capture`.
::testing::AssertionResult captureTheSynth(RunningVelmor& velmor,
                                           std::unique_ptr<AudioCapture>& capture) {
    const auto client = waitForSynth(velmor.jack(), 30s);
    if (!client)
        return ::testing::AssertionFailure() << "no audio output of the program on the server\n"
                                             << velmor.errorOutput();
    capture = std::make_unique<AudioCapture>(velmor.jack(), *client + ":", 30s);
    if (!capture->ok())
        return ::testing::AssertionFailure() << capture->failure();
    return ::testing::AssertionSuccess();
}

std::size_t samplesIn(const AudioCapture& capture, double seconds) {
    return static_cast<std::size_t>(seconds * capture.sampleRate());
}

// A note as the capture heard it: where it set in, and past its attack, where a piano tone is
// steady enough to have one period, its pitch and level.
// Measures the first note that sets in at or after sample `from`.
HeardNote listen(const AudioCapture& capture, std::size_t from) {
    HeardNote heard;
    waitUntil(
        [&] {
            heard.start = onset(capture.samples(), kAudible, from);
            return heard.start.has_value();
        },
        30s);
    if (!heard.start || !capture.waitForSamples(*heard.start + samplesIn(capture, 0.4), 30s))
        return heard;
    const std::vector<float> audio = capture.samples();
    measureNote(heard, std::span<const float>(audio).subspan(*heard.start), capture.sampleRate());
    return heard;
}

// Does `act` (a click, a keystroke) and measures the note it plays.
template <class Act> HeardNote play(const AudioCapture& capture, Act act) {
    const std::size_t before = capture.now();
    if (!act())
        return {};
    return listen(capture, before);
}

// Once the capture holds 1.5 s past sample `from` (a piano note rings for seconds: played late,
// it would still sound there), nothing has sounded (`late` says what that would be); then C4,
// clicked, sounds at its pitch (`after`: what it follows).
void nothingLateThenC4(RunningVelmor& velmor, AudioCapture& capture, std::size_t from,
                       const std::string& late, const std::string& after) {
    ASSERT_TRUE(capture.waitForSamples(from + samplesIn(capture, 1.5), 30s));
    EXPECT_FALSE(onset(capture.samples(), kAudible, 0)) << late;
    const HeardNote c4 = play(capture, [&] { return velmor.click("cmddo"); });
    ASSERT_TRUE(c4.start) << "no sound after " << after << "\n" << velmor.errorOutput();
    ASSERT_TRUE(c4.hz);
    EXPECT_NEAR(*c4.hz, 261.626, 261.626 * 0.01);
}

// With no MIDI port on the server the built-in synthesizer is the output, without a box or a
// word: the window is the first and only one, and the synthesizer's audio outputs are
// connected to the server's playback ports. LA sounds at 440 Hz; E X I T silences it before
// the closing box shows; the synthesizer leaves the server with the program.
TEST(Sound, WithoutAMidiPortTheBuiltInSynthesizerPlaysLaAt440HzAndTheExitSilencesIt) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    EXPECT_EQ(velmor.xdo().findWindows("VELMOR"), std::vector<WindowId>{velmor.window()})
        << "a box besides the window";
    const auto geometry = velmor.xdo().geometry(velmor.window());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 672) << "the first window is not the main window";
    for (const std::string& output : capture->sources()) {
        const std::vector<std::string> to = capture->connections(output);
        EXPECT_TRUE(std::any_of(
            to.begin(), to.end(),
            [](const std::string& port) { return port.starts_with("system:playback_"); }))
            << output << " is not connected to the playback ports";
    }

    const HeardNote la = play(*capture, [&] { return velmor.click("cmdla"); });
    ASSERT_TRUE(la.start) << "no sound after a click on LA\n" << velmor.errorOutput();

    // Half a second of the tone, then E X I T while it still sounds. The reset is played
    // before the closing box shows: from the moment the box is seen, the capture is quiet.
    ASSERT_TRUE(capture->waitForSamples(*la.start + samplesIn(*capture, 0.5), 30s));
    const std::size_t exitClicked = capture->now();
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.waitForBox(30s)) << "no closing box";
    const std::size_t boxSeen = capture->now();
    ASSERT_TRUE(capture->waitForSamples(boxSeen + samplesIn(*capture, 0.6), 30s));
    ASSERT_TRUE(velmor.dismissBox(30s));
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);

    const std::vector<float> audio = capture->samples();
    const std::string wav = std::filesystem::absolute("sound_cmdla.wav").string();
    EXPECT_TRUE(writeWav(wav, audio, capture->sampleRate())) << wav;
    const std::span<const float> all(audio);
    const double beforeExit =
        rms(all.subspan(exitClicked - samplesIn(*capture, 0.1), samplesIn(*capture, 0.1)));
    // One period of the server's may still be on its way when the box is seen.
    const double underTheBox =
        rms(all.subspan(boxSeen + samplesIn(*capture, 0.1), samplesIn(*capture, 0.5)));
    std::cout << "LA: " << describe(la) << "; " << beforeExit << " before the exit, " << underTheBox
              << " under the closing box; audio in " << wav << "\n";

    ASSERT_TRUE(la.hz) << "no clear pitch in the tone (" << wav << ")";
    EXPECT_NEAR(*la.hz, kLaHz, kLaHz * 0.01);
    EXPECT_GT(beforeExit, kAudible) << "the tone had faded before the exit";
    // Left to ring, a piano note fades by some 10 dB in that time; the reset silences it.
    EXPECT_LT(underTheBox, 0.01 * beforeExit) << "the exit did not silence the note";
    EXPECT_TRUE(waitUntil([&] { return synthClients(velmor.jack()).empty(); }, 10s))
        << "the synthesizer is still on the server after the program ended";
    EXPECT_EQ(velmor.errorsBesideTakes(), "");
}

// Keys clicked across the keyboard and a typed character (6 plays LA): each note at its
// equal-tempered pitch from A440.
struct PitchCase {
    const char* name;
    const char* control; // clicked, or
    const char* typed;   // typed
    double hz;
};

void PrintTo(const PitchCase& c, std::ostream* out) {
    *out << c.name;
}

class KeysSound : public ::testing::TestWithParam<PitchCase> {};

TEST_P(KeysSound, AtTheirPitch) {
    const PitchCase& c = GetParam();
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    const HeardNote heard =
        play(*capture, [&] { return c.control ? velmor.click(c.control) : velmor.type(c.typed); });
    std::cout << c.name << ": " << describe(heard) << "\n";
    ASSERT_TRUE(heard.start) << "no sound\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.hz) << "no clear pitch";
    EXPECT_NEAR(*heard.hz, c.hz, c.hz * 0.01);
    ASSERT_TRUE(endsThroughTheBox(velmor));
}

INSTANTIATE_TEST_SUITE_P(Sound, KeysSound,
                         ::testing::Values(PitchCase{"C4", "cmddo", nullptr, 261.626},
                                           PitchCase{"B5", "cmdsi2", nullptr, 987.767},
                                           PitchCase{"Fsharp3", "cmdfa1h", nullptr, 184.997},
                                           PitchCase{"Typed6", nullptr, "6", kLaHz}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the program has the synthesizer's module loaded, from its memory map.
bool moduleLoaded(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/maps").find("velmor-synth.so") !=
           std::string::npos;
}

// A key pressed the moment the window shows, while the synthesizer still loads, is kept and
// played once the synthesizer is ready. The server stalls from that moment (SIGSTOP) for a
// second, as on a machine under load, so that the synthesizer cannot be ready before the
// key: it opens its audio output after the window's first frame.
TEST(Sound, AKeyPressedAsSoonAsTheWindowShowsStillSounds) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    velmor.jack().signal(SIGSTOP);
    const bool clicked = velmor.click("cmdla");
    const bool loaded = moduleLoaded(velmor.process().pid());
    std::this_thread::sleep_for(1s);
    velmor.jack().signal(SIGCONT);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(velmor.process().running()) << velmor.errorOutput();
    // The capture comes once the outputs are there, and may miss the attack: the note rings
    // on for seconds.
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    const HeardNote heard = listen(*capture, 0);
    std::cout << "LA clicked as the window showed (the module "
              << (loaded ? "loaded" : "not yet loaded") << "): " << describe(heard) << "\n";
    ASSERT_TRUE(heard.start) << "the note was dropped\n" << velmor.errorOutput();
    ASSERT_TRUE(heard.hz) << "no clear pitch";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    ASSERT_TRUE(endsThroughTheBox(velmor));
}

// Two copies with the built-in synthesizer on one JACK server, the first's, each in a runtime
// directory of its own, and their synthesizers' clients on it ("VELMOR", "VELMOR-01").
struct TwoCopies {
    TempDir runtimeA, runtimeB;
    std::unique_ptr<RunningVelmor> first, second;
    std::string clientA, clientB;
};

// Starts the first copy, then the second once the first's synthesizer is on the server.
::testing::AssertionResult startTwoCopies(TwoCopies& copies) {
    copies.first = std::make_unique<RunningVelmor>(builtIn(copies.runtimeA));
    RunningVelmor& first = *copies.first;
    if (!first.ok())
        return ::testing::AssertionFailure() << first.failure() << "\n" << first.errorOutput();
    const auto clientA = waitForSynth(first.jack(), 30s);
    if (!clientA)
        return ::testing::AssertionFailure() << "no audio output of the first copy\n"
                                             << first.errorOutput();
    RunningVelmor::Launch launch = builtIn(copies.runtimeB);
    launch.server = &first.jack();
    copies.second = std::make_unique<RunningVelmor>(launch);
    RunningVelmor& second = *copies.second;
    if (!second.ok())
        return ::testing::AssertionFailure() << second.failure() << "\n" << second.errorOutput();
    const auto clientB = waitForSynth(first.jack(), 30s, {*clientA});
    if (!clientB)
        return ::testing::AssertionFailure() << "no audio output of the second copy\n"
                                             << second.errorOutput();
    copies.clientA = *clientA;
    copies.clientB = *clientB;
    return ::testing::AssertionSuccess();
}

// Two copies on one server each play on a synthesizer of their own, and the first one ending
// leaves the second one sounding.
TEST(Sound, TwoCopiesEachSoundAndTheSecondOutlivesTheFirst) {
    TwoCopies copies;
    ASSERT_TRUE(startTwoCopies(copies));
    RunningVelmor& first = *copies.first;
    RunningVelmor& second = *copies.second;
    AudioCapture captureA(first.jack(), copies.clientA + ":", 30s);
    ASSERT_TRUE(captureA.ok()) << captureA.failure();
    AudioCapture captureB(first.jack(), copies.clientB + ":", 30s);
    ASSERT_TRUE(captureB.ok()) << captureB.failure();

    const std::size_t quietFrom = captureB.now();
    const HeardNote la = play(captureA, [&] { return first.click("cmdla"); });
    std::cout << copies.clientA << ", LA: " << describe(la) << "\n";
    ASSERT_TRUE(la.start) << "no sound from the first copy\n" << first.errorOutput();
    ASSERT_TRUE(la.hz);
    EXPECT_NEAR(*la.hz, kLaHz, kLaHz * 0.01);
    ASSERT_TRUE(captureB.waitForSamples(quietFrom + samplesIn(captureB, 1.0), 30s));
    const std::vector<float> fromB = captureB.samples();
    EXPECT_LT(rms(std::span<const float>(fromB).subspan(quietFrom, samplesIn(captureB, 1.0))),
              0.1 * kAudible)
        << "the first copy's note came out of the second's synthesizer";

    ASSERT_TRUE(endsThroughTheBox(first));
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> clients = synthClients(first.jack());
            return std::find(clients.begin(), clients.end(), copies.clientA) == clients.end();
        },
        10s))
        << "the first copy's synthesizer is still on the server";
    EXPECT_EQ(synthClients(first.jack()), std::vector<std::string>{copies.clientB});

    const HeardNote c4 = play(captureB, [&] { return second.click("cmddo"); });
    std::cout << copies.clientB << ", C4 after the first copy ended: " << describe(c4) << "\n";
    ASSERT_TRUE(c4.start) << "the second copy fell silent with the first\n" << second.errorOutput();
    ASSERT_TRUE(c4.hz);
    EXPECT_NEAR(*c4.hz, 261.626, 261.626 * 0.01);
    ASSERT_TRUE(endsThroughTheBox(second));
    EXPECT_EQ(first.errorsBesideTakes(), "");
    EXPECT_EQ(second.errorsBesideTakes(), "");
}

// The entries of a directory, by name.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// What JACK keeps in /dev/shm for the server's clients: its sockets and semaphores name it.
std::set<std::string> serverFiles(const JackServer& server) {
    std::set<std::string> names;
    for (const std::string& name : entries("/dev/shm"))
        if (name.find("_" + server.name() + "_") != std::string::npos)
            names.insert(name);
    return names;
}

// The processes left of a program whose process group was `group`: those still in its group,
// and any other that has the server in its environment (a helper it started), jackd aside.
std::vector<std::string> leftOver(pid_t group, const JackServer& server) {
    std::vector<std::string> found;
    const std::string marker = "JACK_DEFAULT_SERVER=" + server.name();
    for (const std::string& name : entries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string dir = "/proc/" + name;
        const std::string stat = readFile(dir + "/stat");
        // "pid (comm) state ppid pgrp ...": the fields after the command's closing bracket.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, processGroup = 0;
        fields >> state >> parent >> processGroup;
        std::string environment = readFile(dir + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        const std::string command = readFile(dir + "/comm");
        const bool server =
            (environment.find(marker + "\n") != std::string::npos) && !command.starts_with("jackd");
        if (processGroup == group || server)
            found.push_back(name + " " + command);
    }
    return found;
}

// A copy killed outright (SIGKILL to the program alone, as `kill -9` does it) leaves nothing:
// no process, no client or port on the server, no file.
TEST(Sound, ACopyKilledOutrightLeavesNothingBehind) {
    JackServer server(48000, 1024);
    ASSERT_TRUE(server.ok()) << server.log();
    TempDir runtime, temporary;
    const std::set<std::string> jackFilesBefore = serverFiles(server);
    RunningVelmor::Launch launch = builtIn(runtime);
    launch.server = &server;
    launch.env["TMPDIR"] = temporary.path();
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitForSynth(server, 30s)) << "no audio output of the program\n"
                                           << velmor.errorOutput();
    ASSERT_TRUE(velmor.click("cmdla"));
    std::this_thread::sleep_for(500ms); // the note under way
    const pid_t pid = velmor.process().pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto status = velmor.waitForExit(10s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 128 + SIGKILL);

    EXPECT_TRUE(waitUntil(
        [&] {
            const auto ports = server.ports();
            return ports && std::none_of(ports->begin(), ports->end(), [](const std::string& p) {
                       return p.starts_with("VELMOR");
                   });
        },
        10s))
        << "the program's client is still on the server";
    EXPECT_EQ(leftOver(pid, server), std::vector<std::string>{});
    EXPECT_TRUE(waitUntil([&] { return serverFiles(server) == jackFilesBefore; }, 10s))
        << "JACK files of the program's are left in /dev/shm";
    EXPECT_EQ(entries(runtime.path()), std::set<std::string>{}) << runtime.path();
    EXPECT_EQ(entries(temporary.path()), std::set<std::string>{}) << temporary.path();
}

// The lines in which a JACK server says it found a client dead (its socket closed under it):
// a client left to the server, which holds up the server's every cycle until its client
// time-out, so that what the other clients play meanwhile goes unheard.
std::vector<std::string> foundDead(const JackServer& server) {
    std::vector<std::string> found;
    for (const std::string& line : lines(server.log()))
        if (line.find("ClientNotify fails") != std::string::npos ||
            line.find("Broken pipe") != std::string::npos)
            found.push_back(line);
    return found;
}

// A copy playing on a real-time server, its MIDI keyboard's input open beside its
// synthesizer, ended by a signal that ends programs (SIGTERM, SIGINT, SIGHUP), and a second
// copy started at once on the same server, then ended through E X I T: each closes its
// clients itself, so that the server finds none of them dead, and the second copy's first
// note is heard.
class ACopyEndedBy : public ::testing::TestWithParam<int> {};

TEST_P(ACopyEndedBy, LeavesTheServerNothingToFindAndTheNextCopyIsHeard) {
    JackServer server(48000, 1024, std::nullopt, 2, true);
    ASSERT_TRUE(server.ok()) << server.log();
    TempDir runtime;
    RunningVelmor::Launch launch = builtIn(runtime);
    launch.server = &server;
    {
        RunningVelmor first(launch);
        ASSERT_TRUE(first.ok()) << first.failure() << "\n" << first.errorOutput();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto ports = server.ports();
                return ports && std::count(ports->begin(), ports->end(), "VELMOR-keyboard:in") &&
                       std::count(ports->begin(), ports->end(), "VELMOR:out_1");
            },
            30s))
            << "the synthesizer and the keyboard input did not both open\n"
            << first.errorOutput();
        std::unique_ptr<AudioCapture> capture;
        ASSERT_TRUE(captureTheSynth(first, capture));
        ASSERT_TRUE(play(*capture, [&] { return first.click("cmdla"); }).start)
            << "no sound from the first copy\n"
            << first.errorOutput();
        ASSERT_EQ(::kill(first.process().pid(), GetParam()), 0);
        const auto status = first.waitForExit(10s);
        ASSERT_TRUE(status) << "the first copy did not end";
        EXPECT_EQ(*status, 128 + GetParam()) << "not ended by its signal";
    }
    EXPECT_EQ(foundDead(server), std::vector<std::string>{}) << "the first copy's clients";

    RunningVelmor second(launch);
    ASSERT_TRUE(second.ok()) << second.failure() << "\n" << second.errorOutput();
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(second, capture));
    ASSERT_TRUE(play(*capture, [&] { return second.click("cmdla"); }).start)
        << "the second copy's note was not heard\n"
        << second.errorOutput() << "\nthe server said:\n"
        << server.log();
    ASSERT_TRUE(endsThroughTheBox(second));
    EXPECT_EQ(foundDead(server), std::vector<std::string>{}) << "the second copy's clients";
}

INSTANTIATE_TEST_SUITE_P(Sound, ACopyEndedBy, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

// `--soundfont FILE` with a file that is missing, not a SoundFont, not a file at all, or not
// readable: the window comes up as usual, one line on stderr names the file, and the default
// soundfont plays. A FIFO (which would wait for a writer) and a device (which never ends) are
// never opened.
enum class BadSoundfont { Missing, NotASoundFont, Fifo, Device, Directory, Unreadable };

class ABadSoundfont : public ::testing::TestWithParam<BadSoundfont> {};

TEST_P(ABadSoundfont, GetsOneLineAndTheDefaultSoundfontPlays) {
    TempDir runtime, files;
    std::string path = files.path() + "/piano.sf2";
    std::vector<std::string> runner; // what runs the program
    switch (GetParam()) {
    case BadSoundfont::Missing:
        break;
    case BadSoundfont::NotASoundFont:
        std::ofstream(path) << "RIFF, and then text: no SoundFont\n";
        break;
    case BadSoundfont::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        break;
    case BadSoundfont::Device:
        path = "/dev/zero";
        break;
    case BadSoundfont::Directory:
        std::filesystem::create_directory(path);
        break;
    case BadSoundfont::Unreadable:
        // A header that passes: read, it would be taken.
        std::ofstream(path, std::ios::binary) << std::string("RIFF\x04\0\0\0sfbk", 12);
        ASSERT_EQ(::chmod(path.c_str(), 0), 0) << std::strerror(errno);
        // Root reads a file whatever its mode: the program runs without the capabilities
        // that let it, and so sees the modes as a user does.
        if (::geteuid() == 0)
            runner = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
        break;
    }
    RunningVelmor::Launch launch = builtIn(runtime, {"--soundfont", path});
    launch.command.insert(launch.command.begin(), runner.begin(), runner.end());
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    const HeardNote la = play(*capture, [&] { return velmor.click("cmdla"); });
    ASSERT_TRUE(la.start) << "no sound\n" << velmor.errorOutput();
    ASSERT_TRUE(la.hz);
    EXPECT_NEAR(*la.hz, kLaHz, kLaHz * 0.01);
    ASSERT_TRUE(endsThroughTheBox(velmor));
    const std::vector<std::string> said = lines(velmor.errorsBesideTakes());
    ASSERT_EQ(said.size(), 1u) << velmor.errorOutput();
    EXPECT_EQ(said[0].rfind("VELMOR will have no sound from " + path + ": ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("; the default soundfont "), std::string::npos) << said[0];
}

const char* nameOf(BadSoundfont bad) {
    constexpr const char* kNames[] = {"Missing", "NotASoundFont", "Fifo",
                                      "Device",  "Directory",     "Unreadable"};
    return kNames[static_cast<int>(bad)];
}

void PrintTo(BadSoundfont bad, std::ostream* out) {
    *out << nameOf(bad);
}

std::string badSoundfontName(const ::testing::TestParamInfo<BadSoundfont>& info) {
    return nameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Sound, ABadSoundfont,
                         ::testing::Values(BadSoundfont::Missing, BadSoundfont::NotASoundFont,
                                           BadSoundfont::Fifo, BadSoundfont::Device,
                                           BadSoundfont::Directory, BadSoundfont::Unreadable),
                         badSoundfontName);

// ---- The sound server going and coming back ----

constexpr const char* kLost =
    "VELMOR lost its sound: the JACK server stopped; it plays again by "
    "itself when a JACK server, PipeWire or ALSA's default device answers";
constexpr const char* kBack = "VELMOR plays again through JACK (";

std::size_t linesStartingWith(const RunningVelmor& velmor, const std::string& start) {
    return test::linesStartingWith(velmor.errorOutput(), start);
}

// Once the program has said the sound is lost: the server started again under its name, a
// key typed every 20 ms, as someone trying whether it sounds again, until the capture on the
// new server hears it. Whether it did.
bool typeUntilHeard(RunningVelmor& velmor) {
    std::unique_ptr<AudioCapture> capture;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        velmor.type("6");
        std::this_thread::sleep_for(20ms);
        if (!capture) {
            if (const auto client = waitForSynth(velmor.jack(), 0ms))
                capture = std::make_unique<AudioCapture>(velmor.jack(), *client + ":", 30s);
        } else if (capture->ok() && onset(capture->samples(), kAudible, 0)) {
            return true;
        }
    }
    return false;
}

// The JACK server stopping under a note, killed outright or stopped cleanly, and started
// again under its name: the built-in synthesizer plays again on the new server by itself,
// and says once that the sound was lost and once that it is back.
class TheJackServerRestarts : public ::testing::TestWithParam<int> {};

TEST_P(TheJackServerRestarts, AndTheBuiltInPlaysAgainSayingSoOnce) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    {
        std::unique_ptr<AudioCapture> capture;
        ASSERT_TRUE(captureTheSynth(velmor, capture));
        ASSERT_TRUE(play(*capture, [&] { return velmor.click("cmdla"); }).start) << "no sound";
    }
    velmor.jack().kill(GetParam());
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor, kLost) > 0; }, 30s))
        << "the loss was not told\n"
        << velmor.errorOutput();
    ASSERT_TRUE(velmor.jack().restart()) << velmor.jack().log();
    const auto answered = std::chrono::steady_clock::now();

    EXPECT_TRUE(typeUntilHeard(velmor)) << "no sound on the server started again\n"
                                        << velmor.errorOutput();
    const auto heard = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms); // nothing more may be said
    std::cout << "heard again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(heard - answered).count()
              << " ms after the server answered (the capture's start included); said:\n"
              << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor, kLost), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor, kBack), 1u) << velmor.errorOutput();
    EXPECT_EQ(lines(velmor.errorsBesideTakes()).size(), 2u) << velmor.errorOutput();
    ASSERT_TRUE(endsThroughTheBox(velmor));
}

INSTANTIATE_TEST_SUITE_P(Sound, TheJackServerRestarts, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGKILL ? "Killed" : "StoppedCleanly";
                         });

// What was sent before the server went and while it was away never plays once it is back:
// the server stalls (so that a held LA and typed keys stay queued), is killed, and comes
// back only after 10 s, keys typed meanwhile. The new server hears nothing until a key is
// typed after the return, and then that key.
TEST(Sound, NothingSentBeforeTheServerCameBackPlaysLate) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitForSynth(velmor.jack(), 30s)) << "no audio output of the program\n"
                                                  << velmor.errorOutput();
    const auto la = controlCentre("cmdla");
    ASSERT_TRUE(la);
    ASSERT_TRUE(stopOnceOpen(velmor.jack(), 1));
    ASSERT_TRUE(velmor.xdo().mouseDown(velmor.screenX(la->first), velmor.screenY(la->second)));
    ASSERT_TRUE(velmor.type("1234"));
    velmor.jack().kill(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor, kLost) > 0; }, 30s))
        << "the loss was not told\n"
        << velmor.errorOutput();
    const auto away = std::chrono::steady_clock::now();
    ASSERT_TRUE(velmor.xdo().mouseUp());
    while (std::chrono::steady_clock::now() < away + 10s) {
        ASSERT_TRUE(velmor.type("5"));
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(velmor.jack().restart()) << velmor.jack().log();

    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    ASSERT_NO_FATAL_FAILURE(
        nothingLateThenC4(velmor, *capture, 0, "something sent before sounded late", "the return"));
    EXPECT_EQ(linesStartingWith(velmor, kLost), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor, kBack), 1u) << velmor.errorOutput();
    ASSERT_TRUE(endsThroughTheBox(velmor));
}

// With the server gone and not back, E X I T still ends the program at once.
TEST(Sound, TheExitEndsTheProgramWithTheServerGone) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(waitForSynth(velmor.jack(), 30s)) << "no audio output of the program\n"
                                                  << velmor.errorOutput();
    ASSERT_TRUE(velmor.click("cmdla"));
    velmor.jack().kill(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor, kLost) > 0; }, 30s))
        << "the loss was not told\n"
        << velmor.errorOutput();
    ASSERT_TRUE(velmor.click("cmdla")); // dropped, with nothing to play on
    ASSERT_TRUE(endsThroughTheBox(velmor));
    EXPECT_EQ(lines(velmor.errorsBesideTakes()).size(), 1u) << velmor.errorOutput();
}

// ---- A server that stops answering ----

constexpr const char* kHangs = "VELMOR: the JACK server does not answer; ";
constexpr const char* kStalled =
    "VELMOR lost its sound: the JACK server stopped answering; it plays again by itself when a "
    "JACK server, PipeWire or ALSA's default device answers";

// Sends SIGCONT to a server the test stopped as the test ends, also on a failure, so that the
// server's own stop can end it.
class GoesOnAtTheEnd {
public:
    explicit GoesOnAtTheEnd(JackServer& server) : server_(server) {}
    ~GoesOnAtTheEnd() { server_.signal(SIGCONT); }
    GoesOnAtTheEnd(const GoesOnAtTheEnd&) = delete;
    GoesOnAtTheEnd& operator=(const GoesOnAtTheEnd&) = delete;

private:
    JackServer& server_;
};

// Started while the server is stopped (SIGSTOP): the window shows all the same, a line says
// the server does not answer, and once the server goes on the built-in plays through it,
// saying so once.
TEST(Sound, AServerStoppedBeforeTheStartHoldsNeitherTheWindowNorTheSoundOnceItGoesOn) {
    TempDir runtime;
    JackServer server(48000, 1024);
    ASSERT_TRUE(server.ok()) << server.log();
    GoesOnAtTheEnd goesOn(server);
    server.signal(SIGSTOP);
    RunningVelmor::Launch launch = builtIn(runtime);
    launch.server = &server;
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    EXPECT_EQ(velmor.xdo().findWindows("VELMOR"), std::vector<WindowId>{velmor.window()})
        << "a box besides the window";
    EXPECT_EQ(linesStartingWith(velmor, kHangs), 1u) << velmor.errorOutput();
    // The synthesizer, loaded once the window shows, finds nothing else to play through.
    ASSERT_TRUE(waitUntil(
        [&] {
            return linesStartingWith(velmor, "VELMOR lost its sound: no audio output answers "
                                             "(the JACK server does not answer") > 0;
        },
        30s))
        << velmor.errorOutput();

    server.signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor, kBack) > 0; }, 30s))
        << "not back once the server went on\n"
        << velmor.errorOutput();
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    const HeardNote la = play(*capture, [&] { return velmor.click("cmdla"); });
    ASSERT_TRUE(la.start) << "no sound once the server went on\n" << velmor.errorOutput();
    ASSERT_TRUE(la.hz);
    EXPECT_NEAR(*la.hz, kLaHz, kLaHz * 0.01);
    EXPECT_EQ(lines(velmor.errorsBesideTakes()).size(), 3u) << velmor.errorOutput();
    ASSERT_TRUE(endsThroughTheBox(velmor));
}

// The server stops (SIGSTOP) under a playing copy while keys are typed: one line says so; when
// it goes on, nothing typed during the stall sounds (it would come out at once, in a burst),
// one line says the sound is back, and a key typed then sounds.
TEST(Sound, AServerStoppedUnderACopyIsSaidAndPlaysNothingLateWhenItGoesOn) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    GoesOnAtTheEnd goesOn(velmor.jack());
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    ASSERT_TRUE(capture->waitForSamples(samplesIn(*capture, 0.5), 30s));

    ASSERT_TRUE(stopOnceOpen(velmor.jack(), 1));
    ASSERT_TRUE(velmor.type("1234"));
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor, kStalled) > 0; }, 30s))
        << "the stall was not told\n"
        << velmor.errorOutput();
    ASSERT_TRUE(velmor.type("5678"));
    const std::size_t stalledAt = capture->now();
    velmor.jack().signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(velmor, kBack) > 0; }, 30s))
        << "the return was not told\n"
        << velmor.errorOutput();
    ASSERT_NO_FATAL_FAILURE(nothingLateThenC4(velmor, *capture, stalledAt,
                                              "a key of the stall sounded late", "the stall"));
    EXPECT_EQ(linesStartingWith(velmor, kStalled), 1u) << velmor.errorOutput();
    EXPECT_EQ(linesStartingWith(velmor, kBack), 1u) << velmor.errorOutput();
    ASSERT_TRUE(endsThroughTheBox(velmor));
}

// Two copies through a storm: their JACK server stopped 21 times in some 25 s, killed outright
// and stopped cleanly in turn, each time started again under its name a moment later, and at
// last left up. Each copy plays again on it by itself (a key typed into it is heard from a
// synthesizer client of its own), and what it said last is its return.
TEST(Sound, TwoCopiesThroughAStormOfServerStopsEachPlayAgainOnceTheServerStaysUp) {
    TwoCopies copies;
    ASSERT_TRUE(startTwoCopies(copies));
    RunningVelmor& first = *copies.first;
    RunningVelmor& second = *copies.second;
    JackServer& server = first.jack();
    std::mt19937 random(20270105);
    std::uniform_int_distribution<int> downMs(100, 500);
    std::uniform_int_distribution<int> upMs(200, 900);
    for (int stop = 0; stop < 21; ++stop) {
        server.kill(stop % 2 == 0 ? SIGKILL : SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(downMs(random)));
        ASSERT_TRUE(server.restart()) << server.log();
        if (stop < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(upMs(random)));
    }

    // A key typed every 20 ms into `copy` until a synthesizer client other than `other` sounds.
    std::map<std::string, std::unique_ptr<AudioCapture>> captures;
    const auto heardFrom = [&](RunningVelmor& copy,
                               const std::string& other) -> std::optional<std::string> {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            copy.type("6");
            std::this_thread::sleep_for(20ms);
            for (const std::string& client : synthClients(server))
                if (!captures[client])
                    captures[client] = std::make_unique<AudioCapture>(server, client + ":", 30s);
            for (const auto& [client, capture] : captures)
                if (client != other && capture->ok() && onset(capture->samples(), kAudible, 0))
                    return client;
        }
        return std::nullopt;
    };
    const auto firstClient = heardFrom(first, "");
    ASSERT_TRUE(firstClient) << "the first copy is not heard after the storm\n"
                             << first.errorOutput();
    const auto secondClient = heardFrom(second, *firstClient);
    ASSERT_TRUE(secondClient) << "the second copy is not heard after the storm\n"
                              << second.errorOutput();
    for (RunningVelmor* copy : {&first, &second}) {
        const std::vector<std::string> said = lines(copy->errorOutput());
        ASSERT_FALSE(said.empty());
        EXPECT_TRUE(said.back().starts_with(kBack)) << copy->errorOutput();
    }
    for (RunningVelmor* copy : {&second, &first})
        ASSERT_TRUE(endsThroughTheBox(*copy));
}

// Two copies on one server through a stop: each says the stall and the return once, and each
// sounds again on a synthesizer of its own.
TEST(Sound, TwoCopiesThroughAStopEachSayItOnceAndSoundAgain) {
    TwoCopies copies;
    ASSERT_TRUE(startTwoCopies(copies));
    RunningVelmor& first = *copies.first;
    RunningVelmor& second = *copies.second;
    GoesOnAtTheEnd goesOn(first.jack());

    ASSERT_TRUE(stopOnceOpen(first.jack(), 2));
    for (RunningVelmor* copy : {&first, &second})
        ASSERT_TRUE(waitUntil([&] { return linesStartingWith(*copy, kStalled) > 0; }, 30s))
            << "the stall was not told\n"
            << copy->errorOutput();
    first.jack().signal(SIGCONT);
    for (RunningVelmor* copy : {&first, &second})
        ASSERT_TRUE(waitUntil([&] { return linesStartingWith(*copy, kBack) > 0; }, 30s))
            << "the return was not told\n"
            << copy->errorOutput();

    for (const auto& [copy, client] :
         {std::pair{&first, copies.clientA}, std::pair{&second, copies.clientB}}) {
        SCOPED_TRACE(client);
        AudioCapture capture(first.jack(), client + ":", 30s);
        ASSERT_TRUE(capture.ok()) << capture.failure();
        const HeardNote la = play(capture, [&] { return copy->click("cmdla"); });
        ASSERT_TRUE(la.start) << "silent after the stop\n" << copy->errorOutput();
        ASSERT_TRUE(la.hz);
        EXPECT_NEAR(*la.hz, kLaHz, kLaHz * 0.01);
        EXPECT_EQ(linesStartingWith(*copy, kStalled), 1u) << copy->errorOutput();
        EXPECT_EQ(linesStartingWith(*copy, kBack), 1u) << copy->errorOutput();
    }
    for (RunningVelmor* copy : {&second, &first}) {
        ASSERT_TRUE(endsThroughTheBox(*copy));
    }
}

// E X I T with the server stopped under a sounding note: the closing box comes and the program
// ends, with the server still stopped.
TEST(Sound, TheExitEndsTheProgramWithTheServerStopped) {
    TempDir runtime;
    RunningVelmor velmor(builtIn(runtime));
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    GoesOnAtTheEnd goesOn(velmor.jack());
    ASSERT_TRUE(waitForSynth(velmor.jack(), 30s)) << "no audio output of the program\n"
                                                  << velmor.errorOutput();
    ASSERT_TRUE(velmor.click("cmdla"));
    ASSERT_TRUE(stopOnceOpen(velmor.jack(), 1));
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.dismissBox(30s)) << "no closing box\n" << velmor.errorOutput();
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the program did not end with the server stopped\n"
                        << velmor.errorOutput();
    EXPECT_EQ(*status, 0);
}

// ---- The output list, on JACK ----

// A MIDI input on the server (jack_midi_dump standing in for a synthesizer the user started)
// is listed and wins: the note goes there, and no synthesizer of the program's comes up.
TEST(OutputList, AJackMidiPeerGetsTheNotesAndNoAudioOutputAppears) {
    TempDir runtime;
    RunningVelmor::Launch launch;
    launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    ASSERT_TRUE(velmor.click("cmdla"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(1, 30s)) << "the note did not reach the peer";
    EXPECT_EQ(velmor.dump()->events().front().bytes,
              (std::vector<std::uint8_t>{0x90, kLaNote, 127}));
    // Long after the first frame, when a synthesizer would have come up.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(synthClients(velmor.jack()), std::vector<std::string>{});
    EXPECT_EQ(velmor.xdo().findWindows("VELMOR"), std::vector<WindowId>{velmor.window()});
    ASSERT_TRUE(endsThroughTheBox(velmor));
    EXPECT_EQ(velmor.errorsBesideTakes(), "");
}

// --output builtin, as a player with a MIDI keyboard plugged in starts it: the keyboard's
// port (jack_midi_dump standing in for it) is listed last and would get the notes; the
// built-in synthesizer plays LA at 440 Hz instead, and the port gets nothing.
TEST(OutputList, OutputBuiltinPlaysTheBuiltInAlthoughAMidiInputIsListedLast) {
    TempDir runtime;
    RunningVelmor::Launch launch;
    launch.command = {VELMOR_BINARY, "--output", "builtin"};
    launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    launch.jackPeriod = 1024;
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    std::unique_ptr<AudioCapture> capture;
    ASSERT_TRUE(captureTheSynth(velmor, capture));
    const HeardNote la = play(*capture, [&] { return velmor.click("cmdla"); });
    ASSERT_TRUE(la.start) << "no sound after a click on LA\n" << velmor.errorOutput();
    std::cout << "LA with --output builtin: " << describe(la) << "\n";
    ASSERT_TRUE(la.hz) << "no clear pitch in the tone";
    EXPECT_NEAR(*la.hz, kLaHz, kLaHz * 0.01);
    ASSERT_TRUE(endsThroughTheBox(velmor));
    EXPECT_EQ(velmor.dump()->events().size(), 0u) << "the MIDI input got messages";
    EXPECT_EQ(velmor.errorsBesideTakes(), "");
}

// The program copied to a directory of its own, without its synthesizer's module beside it or
// with a file there that is no module: the built-in synthesizer cannot sound. Missing, it is
// not listed, and with nothing else listed the window's warning box says so after a line that
// says why; broken, it is
// listed but fails to load, and one line says so while the program plays on.
enum class Module { Missing, Broken };

class WithoutAWorkingModule : public ::testing::TestWithParam<Module> {};

TEST_P(WithoutAWorkingModule, TheProgramSaysSoOnceAndRunsOn) {
    TempDir bin, runtime;
    const std::string binary = bin.path() + "/velmor";
    std::filesystem::copy_file(VELMOR_BINARY, binary);
    if (GetParam() == Module::Broken)
        std::ofstream(bin.path() + "/velmor-synth.so") << "not a shared object\n";
    RunningVelmor::Launch launch = builtIn(runtime);
    launch.command = {binary};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
    const auto geometry = velmor.xdo().geometry(velmor.window());
    ASSERT_TRUE(geometry);
    if (GetParam() == Module::Missing) {
        // The first window is the box, the main window follows it.
        EXPECT_NE(geometry->width, 672) << "no warning box before the window";
        ASSERT_TRUE(velmor.dismiss(velmor.window()));
        ASSERT_TRUE(waitUntil(
            [&] {
                return velmor.xdo().findWindows("VELMOR").size() == 1 &&
                       velmor.xdo().findWindows("VELMOR").front() != velmor.window();
            },
            10s))
            << "no main window after the warning";
        // Before the box, one line: nothing lists a MIDI output, the module is missing.
        EXPECT_EQ(velmor.errorsBesideTakes(),
                  "VELMOR will have no sound: no MIDI output is listed (no ALSA sequencer, the "
                  "JACK server lists no MIDI input), and the built-in synthesizer cannot play: "
                  "its synthesizer module velmor-synth.so is missing; reinstall VELMOR, or start "
                  "a synthesizer (FluidSynth, Qsynth), then VELMOR again\n");
    } else {
        EXPECT_EQ(geometry->width, 672) << "a box before the window";
        ASSERT_TRUE(velmor.click("cmdla"));
        ASSERT_TRUE(waitUntil([&] { return !velmor.errorOutput().empty(); }, 30s))
            << "nothing said";
        std::this_thread::sleep_for(500ms); // nothing more may come
        const std::vector<std::string> said = lines(velmor.errorsBesideTakes());
        ASSERT_EQ(said.size(), 1u) << velmor.errorOutput();
        EXPECT_TRUE(said[0].starts_with("VELMOR will have no sound: ")) << said[0];
        EXPECT_EQ(velmor.xdo().findWindows("VELMOR"), std::vector<WindowId>{velmor.window()});
        EXPECT_EQ(synthClients(velmor.jack()), std::vector<std::string>{});
        ASSERT_TRUE(endsThroughTheBox(velmor));
    }
}

INSTANTIATE_TEST_SUITE_P(OutputList, WithoutAWorkingModule,
                         ::testing::Values(Module::Missing, Module::Broken), [](const auto& info) {
                             return info.param == Module::Missing ? "Missing" : "Broken";
                         });

} // namespace
} // namespace velmor::test
