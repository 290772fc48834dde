// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/RealTime.h"
#include "bench/Report.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/HeardOnset.h"
#include "tests/support/JackClock.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcStats.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Text.h"
#include "tests/support/Tone.h"
#include "tests/support/XTestKeys.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::RunningVelmor;
using test::Xvfb;

namespace {

// The real program with nothing listed but the JACK server, so that it plays its built-in
// synthesizer; started by startWatched().
std::unique_ptr<RunningVelmor> builtIn(Xvfb& xvfb, JackServer& jack) {
    RunningVelmor::Launch launch;
    launch.server = &jack;
    return std::make_unique<RunningVelmor>(onHarness(xvfb, launch));
}

bool dropPageCache() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

// The capture of the key presses as raw 32-bit floats, mono, from the first press's frame
// less a second to the last's plus 0.4 s (sound-jack.f32, its first frame in
// sound-jack-first-frame.txt), and each press's frame with its onset's (sound-jack-onsets.txt).
void keepCapture(const test::AudioCapture& tap, const JackClock& clock,
                 const std::vector<std::int64_t>& presses, const std::string& onsets) {
    std::error_code ec;
    std::filesystem::create_directories(plan.keep, ec);
    const auto first = clock.steadyNsToFrame(presses.front() - 1'000'000'000);
    const auto last = clock.steadyNsToFrame(presses.back() + 400'000'000);
    if (!first || !last)
        return;
    const auto samples = tap.samples(*first, *last);
    std::ofstream(plan.keep + "/sound-jack.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::ofstream(plan.keep + "/sound-jack-first-frame.txt") << *first << '\n';
    std::ofstream(plan.keep + "/sound-jack-onsets.txt") << onsets;
}

// Key to onset, note by note, for notes far apart on a running program: each note's onset
// over the tail of the notes before it (no note is ever released), which a piano's attack
// takes a few milliseconds to rise above.
void keyToSound(Xvfb& xvfb, JackServer& jack, const JackClock& clock, test::AudioCapture& tap,
                FirstFrame& watcher, XTestKeys& keys) {
    progress("sound: key to the built-in synthesizer's sound over the notes before, " +
             std::to_string(plan.soundNotes) + " notes about 1.2 s apart");
    auto velmor = builtIn(xvfb, jack);
    const auto firstFrame = startWatched(*velmor, watcher);
    const unsigned long window = watcher.window();
    const auto sources = tap.connect("VELMOR", 20s);
    if (!firstFrame || sources.empty()) {
        progress(std::string("  ") +
                 (firstFrame ? "no audio output of the program's:" : "no window:"));
        echo(said(*velmor));
        return;
    }
    for (const std::string& source : sources)
        progress("  capturing " + source);
    report(Figure::sound_jack_period, tap.period());
    report(Figure::sound_jack_period_ms, 1000.0 * tap.period() / tap.sampleRate());
    report(Figure::sound_jack_rate, tap.sampleRate());
    if (const auto latency = tap.playbackLatency(sources.front()))
        report(Figure::sound_jack_output_playback_latency, latency->second);
    keys.focus(window);
    std::this_thread::sleep_for(1s);

    const std::uint64_t tapXruns = tap.xruns();
    const std::uint64_t clockXruns = clock.xruns();
    std::mt19937 random(20261224);
    // Spread over the period, so that the presses fall anywhere in a cycle.
    std::uniform_int_distribution<int> gapMs(1000, 1400);
    std::vector<std::int64_t> presses;
    for (int i = 0; i < plan.soundNotes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
        const char c = kOnsetKeys[i % (sizeof kOnsetKeys - 1)];
        presses.push_back(keys.key(c, true));
        std::this_thread::sleep_for(30ms);
        keys.key(c, false);
    }
    std::this_thread::sleep_for(500ms);

    std::vector<double> latencies;
    std::vector<double> margins;
    std::ostringstream kept; // "press_frame onset_frame" a line, for --keep
    for (const std::int64_t press : presses) {
        const auto heard = heardOnset(tap, clock, press);
        if (!heard || !heard->steadyNs)
            continue;
        latencies.push_back(static_cast<double>(*heard->steadyNs - press) / 1e6);
        kept << heard->sentFrame << ' ' << heard->frame << '\n';
        const Onset& onset = heard->onset;
        margins.push_back(20.0 * std::log10(onset.peak / std::max(onset.floor, kSilence)));
    }
    if (!plan.keep.empty())
        keepCapture(tap, clock, presses, kept.str());
    if (latencies.empty())
        progress("  no onset found");
    reportHeard(Figure::sound_key_to_jack_over_tail, latencies, presses.size() - latencies.size());
    // How far each onset rose over what still sounded from the notes before.
    report(Figure::sound_key_to_jack_over_tail_rise_median, percentile(margins, 50));
    report(Figure::sound_jack_xruns_tap, static_cast<double>(tap.xruns() - tapXruns));
    report(Figure::sound_jack_xruns_clock, static_cast<double>(clock.xruns() - clockXruns));
    echo(said(*velmor));
    velmor.reset();
    tap.disconnect();
    if (!tap.gone("VELMOR", 5s))
        progress("  the program's ports are still listed");
}

// Key to onset from silence: a program started for each note, its key pressed a second
// after the window shows, once the synthesizer is ready and has been silent.
void keyToSoundFromSilence(Xvfb& xvfb, JackServer& jack, const JackClock& clock,
                           test::AudioCapture& tap, FirstFrame& watcher, XTestKeys& keys) {
    progress("sound: key to the built-in synthesizer's sound from silence, " +
             std::to_string(plan.soundNotes) + " starts of the program, a note each");
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> waitMs(1000, 1300);
    std::vector<double> latencies;
    for (int i = 0; i < plan.soundNotes; ++i) {
        auto velmor = builtIn(xvfb, jack);
        const auto firstFrame = startWatched(*velmor, watcher);
        const unsigned long window = watcher.window();
        if (!firstFrame || tap.connect("VELMOR", 20s).empty()) {
            progress("  no window or no audio output:");
            echo(said(*velmor));
            continue;
        }
        keys.focus(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(random)));
        const char c = kOnsetKeys[i % (sizeof kOnsetKeys - 1)];
        const std::int64_t press = keys.key(c, true);
        std::this_thread::sleep_for(30ms);
        keys.key(c, false);
        std::this_thread::sleep_for(400ms);
        if (const auto heard = heardOnset(tap, clock, press)) {
            if (heard->steadyNs)
                latencies.push_back(static_cast<double>(*heard->steadyNs - press) / 1e6);
            if (heard->onset.floor > kSilence)
                progress("  not silent before the key: " + number(heard->onset.floor));
        }
        velmor.reset();
        tap.disconnect();
        if (!tap.gone("VELMOR", 5s))
            progress("  the program's ports are still listed");
    }
    if (latencies.empty())
        progress("  no onset found");
    reportHeard(Figure::sound_key_to_jack, latencies,
                static_cast<std::size_t>(plan.soundNotes) - latencies.size());
}

struct ReadyRun {
    std::optional<double> firstFrameMs;
    std::optional<double> keyMs;
    std::optional<double> soundMs;
    bool early = false; // the sound began before the capture was connected
};

// Exec to the first sound of a key pressed as soon as the window has drawn its first frame.
ReadyRun soundReadyOnce(Xvfb& xvfb, JackServer& jack, const JackClock& clock,
                        test::AudioCapture& tap, FirstFrame& watcher, XTestKeys& keys) {
    ReadyRun run;
    std::vector<std::string> sources;
    // Connected as soon as the ports are there: the first note may sound in the first cycles.
    std::thread connector([&] { sources = tap.connect("VELMOR", 20s); });
    auto velmor = builtIn(xvfb, jack);
    const std::int64_t exec = steadyNowNs();
    const auto firstFrame = startWatched(*velmor, watcher);
    std::int64_t press = 0;
    if (firstFrame) {
        run.firstFrameMs = static_cast<double>(*firstFrame) / 1e6;
        keys.focus(watcher.window());
        press = keys.key('a', true);
        run.keyMs = static_cast<double>(press - exec) / 1e6;
        std::this_thread::sleep_for(30ms);
        keys.key('a', false);
    }
    connector.join();
    const auto from = clock.steadyNsToFrame(exec);
    if (firstFrame && !sources.empty() && from) {
        const auto deadline = steadyNowNs() + 10'000'000'000LL;
        std::optional<Onset> onset;
        while (!onset && steadyNowNs() < deadline) {
            std::this_thread::sleep_for(50ms);
            const auto now = clock.steadyNsToFrame(steadyNowNs() - 20'000'000);
            if (!now)
                continue;
            const auto samples = tap.samples(*from, *now);
            onset = findOnset(samples, 0, samples.size(), 0, 1, kSilence, tap.sampleRate());
        }
        // Sounding already in the first cycle the capture was connected in: the sound began
        // at the latest then; counted, and kept as that bound.
        const auto connected = tap.connectedFrame();
        run.early = onset && connected && *from + onset->index <= *connected;
        if (onset)
            if (const auto at =
                    clock.frameToSteadyNs(*from + static_cast<std::uint32_t>(onset->index)))
                run.soundMs = static_cast<double>(*at - exec) / 1e6;
    }
    if (!run.soundMs) {
        progress("  no sound from this run:");
        echo(said(*velmor));
    }
    velmor.reset();
    tap.disconnect();
    if (!tap.gone("VELMOR", 5s))
        progress("  the program's ports are still listed");
    return run;
}

void soundReady(Xvfb& xvfb, JackServer& jack, const JackClock& clock, test::AudioCapture& tap,
                FirstFrame& watcher, XTestKeys& keys) {
    for (const bool cold : {false, true}) {
        const int runs = cold ? plan.soundReadyCold : plan.soundReadyWarm;
        progress(std::string("sound ready, ") + (cold ? "cold" : "warm") + ": " +
                 std::to_string(runs) + " starts, exec to the first sound of a key pressed at " +
                 "the first frame");
        std::vector<double> firstFrames;
        std::vector<double> keysAt;
        std::vector<double> sounds;
        int early = 0;
        // Warm: one start first, unmeasured, so that the caches hold everything.
        for (int i = cold ? 0 : -1; i < runs; ++i) {
            if (cold && !dropPageCache()) {
                progress("  the page cache cannot be dropped here (not root?): no cold figures");
                return;
            }
            const ReadyRun run = soundReadyOnce(xvfb, jack, clock, tap, watcher, keys);
            if (i < 0)
                continue;
            if (run.firstFrameMs)
                firstFrames.push_back(*run.firstFrameMs);
            if (run.keyMs)
                keysAt.push_back(*run.keyMs);
            if (run.soundMs)
                sounds.push_back(*run.soundMs);
            early += run.early ? 1 : 0;
        }
        if (sounds.empty())
            progress("  no first sound found");
        // A start that never sounded is a key unheard.
        reportHeard(cold ? Figure::sound_ready_cold : Figure::sound_ready_warm, sounds,
                    static_cast<std::size_t>(runs) -
                        std::min(sounds.size(), static_cast<std::size_t>(runs)));
        report(cold ? Figure::sound_ready_cold_sounding_when_captured
                    : Figure::sound_ready_warm_sounding_when_captured,
               early);
        report(cold ? Figure::sound_ready_cold_key_pressed_median
                    : Figure::sound_ready_warm_key_pressed_median,
               percentile(keysAt, 50));
        report(cold ? Figure::startup_builtin_cold_first_frame_median
                    : Figure::startup_builtin_warm_first_frame_median,
               percentile(firstFrames, 50));
    }
}

// One loss and return of the program's JACK server: the server killed while the program
// plays, started again under the same name, and from the moment it accepts clients a key
// typed every 20 ms until the program is heard on it again. Milliseconds, or nullopt when
// nothing sounded within kBackWithinJack.
std::optional<double> soundBackOnce(Xvfb& xvfb, FirstFrame& watcher, XTestKeys& keys) {
    JackServer jack(kJackRate, kJackPeriod);
    if (!jack.ok()) {
        progress("  JACK did not start: " + jack.log());
        return std::nullopt;
    }
    // The program's ports are watched by a client of the harness's that is there before the
    // program opens its own, reading the port list from the server's shared memory; not by a
    // probe started for each look: a client that comes and goes while a process opens two
    // clients of its own can leave one of them with the other's semaphore in libjack's table
    // of the process (indexed by the clients' numbers on the server), never run, holding up
    // every cycle of the server. It goes before the server does.
    auto watch = std::make_unique<test::AudioCapture>(jack.name());
    auto velmor = builtIn(xvfb, jack);
    if (!startWatched(*velmor, watcher)) {
        progress("  no window");
        return std::nullopt;
    }
    keys.focus(watcher.window());
    // The synthesizer loads once the window shows; a key starts it at the latest.
    keys.key('a', true);
    keys.key('a', false);
    const bool up = watch->ok() && !watch->connect("VELMOR", 20s).empty();
    watch.reset();
    if (!up) {
        progress("  the program's sound never came up:");
        echo(said(*velmor));
        return std::nullopt;
    }
    std::this_thread::sleep_for(1s);
    jack.kill(SIGKILL);
    std::this_thread::sleep_for(1s);
    if (!jack.restart()) {
        progress("  JACK did not start again: " + jack.log());
        return std::nullopt;
    }
    const std::int64_t ready = steadyNowNs();
    KeepTyping typist(keys, 20ms);
    std::optional<double> back;
    {
        JackClock clock(jack.name());
        test::AudioCapture tap(jack.name());
        const std::int64_t deadline = ready + std::chrono::nanoseconds(kBackWithinJack).count();
        if (clock.ok() && tap.ok() &&
            !tap.connect("VELMOR",
                         std::chrono::milliseconds((deadline - steadyNowNs()) / 1'000'000))
                 .empty()) {
            while (!back && steadyNowNs() < deadline) {
                std::this_thread::sleep_for(20ms);
                const std::uint32_t first = tap.firstFrame();
                const auto samples =
                    tap.samples(first, first + static_cast<std::uint32_t>(tap.size()));
                const auto onset =
                    findOnset(samples, 0, samples.size(), 0, 1, kSilence, tap.sampleRate());
                if (onset)
                    if (const auto at =
                            clock.frameToSteadyNs(first + static_cast<std::uint32_t>(onset->index)))
                        back = static_cast<double>(*at - ready) / 1e6;
            }
        }
        typist.stop();
        tap.disconnect();
    }
    if (!back) {
        progress("  no sound within " + std::to_string(kBackWithinJack.count()) +
                 " s of the server's return:");
        echo(said(*velmor));
    }
    velmor.reset();
    return back;
}

} // namespace

void soundBackFigures(Xvfb& xvfb, FirstFrame& watcher) {
    const int runs = plan.soundReadyCold + 2;
    progress("sound: back after the JACK server returns, " + std::to_string(runs) +
             " servers killed and started again, a key typed every 20 ms from the return");
    XTestKeys keys(xvfb.display());
    if (!keys.ok()) {
        progress("  XTEST did not start");
        return;
    }
    std::vector<double> back;
    int silent = 0;
    for (int i = 0; i < runs; ++i) {
        if (const auto ms = soundBackOnce(xvfb, watcher, keys))
            back.push_back(*ms);
        else
            ++silent;
    }
    reportSpread(Figure::sound_back_jack, back);
    report(Figure::sound_back_jack_runs_silent, silent);
}

namespace {

constexpr const char* kPlaysAgain = "VELMOR plays again through JACK";

// One storm: two copies on a server of their own, the server stopped 21 times in some 25 s,
// killed outright and stopped cleanly in turn, each time started again under its name a moment
// later, and then left up. From the moment the last server accepts clients to the later of the
// two copies' lines that they play again (told at their output's first cycle), polled every
// millisecond. Milliseconds, or nullopt when a copy did not say it within kBackWithinJack.
std::optional<double> stormOnce(Xvfb& xvfb, std::mt19937& random) {
    JackServer jack(kJackRate, kJackPeriod);
    if (!jack.ok()) {
        progress("  JACK did not start: " + jack.log());
        return std::nullopt;
    }
    // One session's runtime directory for both, as on a desktop: they take turns to open.
    const test::TempDir runtime;
    std::vector<std::unique_ptr<RunningVelmor>> copies;
    test::AudioCapture watch(jack.name());
    for (int i = 0; i < 2; ++i) {
        RunningVelmor::Launch launch;
        launch.server = &jack;
        launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
        copies.push_back(std::make_unique<RunningVelmor>(onHarness(xvfb, launch)));
        if (!copies.back()->start()) {
            progress("  a copy did not start: " + copies.back()->failure());
            return std::nullopt;
        }
    }
    // Both synthesizers on the server: "VELMOR" and "VELMOR-01".
    if (!watch.ok() || watch.connect("VELMOR", 20s).empty() ||
        watch.connect("VELMOR-01", 20s).empty()) {
        progress("  the copies' sound never came up:");
        for (const auto& copy : copies)
            echo(said(*copy));
        return std::nullopt;
    }
    watch.disconnect();
    std::uniform_int_distribution<int> downMs(100, 500);
    std::uniform_int_distribution<int> upMs(400, 1100);
    std::vector<std::size_t> before(copies.size());
    std::int64_t ready = 0;
    const std::int64_t stormFrom = steadyNowNs();
    for (int stop = 0; stop < 21; ++stop) {
        jack.kill(stop % 2 == 0 ? SIGKILL : SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(downMs(random)));
        if (stop == 20)
            for (std::size_t i = 0; i < copies.size(); ++i)
                before[i] = test::linesStartingWith(copies[i]->errorOutput(), kPlaysAgain);
        if (!jack.restart()) {
            progress("  JACK did not start again: " + jack.log());
            return std::nullopt;
        }
        ready = steadyNowNs();
        if (stop < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(upMs(random)));
    }
    std::int64_t back = ready;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const auto deadline = ready + std::chrono::nanoseconds(kBackWithinJack).count();
        bool said = false;
        while (!said && steadyNowNs() < deadline) {
            said = test::linesStartingWith(copies[i]->errorOutput(), kPlaysAgain) > before[i];
            if (!said)
                std::this_thread::sleep_for(1ms);
        }
        if (!said) {
            progress("  a copy did not say it plays again within " +
                     std::to_string(kBackWithinJack.count()) + " s of the last start:");
            echo(copies[i]->errorOutput());
            return std::nullopt;
        }
        back = std::max(back, steadyNowNs());
    }
    progress("  21 stops in " + number(static_cast<double>(ready - stormFrom) / 1e9) +
             " s; the later copy back " + number(static_cast<double>(back - ready) / 1e6) +
             " ms after the last start");
    return static_cast<double>(back - ready) / 1e6;
}

} // namespace

void soundStormFigures(Xvfb& xvfb) {
    progress("sound: back after a storm, " + std::to_string(plan.soundStorms) +
             " times two copies through 21 JACK server stops");
    std::mt19937 random(20270105);
    std::vector<double> back;
    int silent = 0;
    for (int i = 0; i < plan.soundStorms; ++i) {
        if (const auto ms = stormOnce(xvfb, random))
            back.push_back(*ms);
        else
            ++silent;
    }
    reportSpread(Figure::sound_storm_back_jack, back);
    report(Figure::sound_storm_back_jack_runs_silent, silent);
}

void soundFigures(Xvfb& xvfb, FirstFrame& watcher) {
    // Real-time where this machine allows it, as a desktop's JACK is.
    const RealTime realTime = realTimeHere();
    report(Figure::sched_jack_rt_allowed, realTime.allowed ? 1.0 : 0.0);
    reportText(Figure::sched_jack_rt_allowed_why, realTime.why);
    progress("sound: a JACK dummy server of its own, " + std::to_string(kJackPeriod) +
             " frames at " + std::to_string(kJackRate) + " Hz, no MIDI peer, real-time " +
             realTime.why);
    JackServer jack(kJackRate, kJackPeriod, std::nullopt, 2, realTime.allowed);
    if (!jack.ok()) {
        progress("  JACK did not start: " + jack.log());
        return;
    }
    JackClock clock(jack.name());
    test::AudioCapture tap(jack.name());
    XTestKeys keys(xvfb.display());
    if (!clock.ok() || !tap.ok() || !keys.ok()) {
        progress("  the clock, the capture or XTEST did not start");
        return;
    }
    keyToSoundFromSilence(xvfb, jack, clock, tap, watcher, keys);
    keyToSound(xvfb, jack, clock, tap, watcher, keys);
    soundReady(xvfb, jack, clock, tap, watcher, keys);
    moduleFigures(jack, clock, tap);
    report(Figure::sound_jack_server_xrun_messages, serverMessages(jack.log()));
    // Of them, the cycles the program's own client was late for.
    int late = 0;
    for (const std::string& line : test::lines(jack.log()))
        late += line.find("client = VELMOR was not finished") != std::string::npos ? 1 : 0;
    report(Figure::sound_jack_velmor_late_cycles, late);
    report(Figure::sound_jack_clock_minus_steady_clock_drift,
           static_cast<double>(JackClock::measureJackMinusSteadyNs() - clock.jackMinusSteadyNs()) /
               1000.0);
}

} // namespace velmor::bench
