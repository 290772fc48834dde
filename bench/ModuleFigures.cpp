// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "sound/builtin/Soundfont.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/HeardOnset.h"
#include "tests/support/JackClock.h"
#include "tests/support/JackServer.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Tone.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::JackServer;
using test::LoadedModule;

namespace {

// The built-in synthesizer's module beside the program, loaded in the harness as the program
// loads it.
#ifdef VELMOR_SYNTH_MODULE
constexpr const char* kSynthModule = VELMOR_SYNTH_MODULE;
#else
constexpr const char* kSynthModule = nullptr;
#endif

std::string soundfont() {
    for (const std::string_view path : kDefaultSoundfonts)
        if (std::filesystem::exists(path))
            return std::string(path);
    return std::string(kDefaultSoundfonts[0]);
}

std::set<int> threadIds() {
    std::set<int> ids;
    for (const ThreadPolicy& thread : test::schedulingOfThreads(::getpid()))
        ids.insert(thread.tid);
    return ids;
}

// 10,000 note-ons sent at once, faster than any period takes them: the queue holds 4096, and
// the audio callback takes out at most what came in the cycles before the last one the flood
// was sent in. So the count dropped lies between the two.
void moduleFlood(const LoadedModule& module, VelmorSynth* synth, const JackClock& clock) {
    constexpr int kFlood = 10'000;
    constexpr int kQueue = 4096;
    progress("sound: the module's queue flooded, " + std::to_string(kFlood) + " note-ons at once");
    const std::uint64_t before = module->dropped(synth);
    std::vector<std::int64_t> sentNs(kFlood);
    for (int i = 0; i < kFlood; ++i) {
        module.send(synth, {0x90, static_cast<std::uint8_t>(36 + i % 48), 64});
        sentNs[static_cast<std::size_t>(i)] = steadyNowNs();
    }
    const double dropped = static_cast<double>(module->dropped(synth) - before);
    module.send(synth, {0xB0, 120, 0});
    module->flush(synth);
    const auto lastFrame = clock.steadyNsToFrame(sentNs.back());
    if (!lastFrame) {
        progress("  the flood's frames are not known: not measured");
        return;
    }
    const std::uint32_t lastCycle = *lastFrame / static_cast<std::uint32_t>(kJackPeriod);
    int earlier = 0;
    for (const std::int64_t ns : sentNs)
        if (const auto frame = clock.steadyNsToFrame(ns))
            earlier += *frame / static_cast<std::uint32_t>(kJackPeriod) < lastCycle ? 1 : 0;
    const Figure flood = Figure::sound_flood_module_jack;
    report(flood, kFlood, Part::sent);
    report(flood, dropped, Part::dropped);
    report(flood, kFlood - kQueue, Part::most);
    report(flood, std::max(0, kFlood - kQueue - earlier), Part::least);
    report(flood, static_cast<double>(sentNs.back() - sentNs.front()) / 1e6, Part::took);
}

// Frames from the start of the server cycle that holds `frame` to it.
std::uint32_t inCycle(const JackClock& clock, std::uint32_t frame) {
    std::uint32_t start = frame;
    for (const JackClock::Cycle& cycle : clock.cycles())
        if (cycle.frame <= frame)
            start = cycle.frame;
    return frame - start;
}

} // namespace

void moduleFigures(const JackServer& jack, const JackClock& clock, test::AudioCapture& tap) {
    progress("sound: send to sound from silence, the module alone in the harness, " +
             std::to_string(plan.soundNotes) + " notes");
    const LoadedModule module(kSynthModule);
    if (!module.ok()) {
        progress("  " + module.failure());
        return;
    }
    const test::ScopedEnv env(jack.env());
    const std::set<int> before = threadIds();
    char why[256] = "";
    VelmorSynth* synth = module->open(soundfont().c_str(), nullptr, nullptr, why, sizeof why);
    if (!synth) {
        progress(std::string("  the module did not open: ") + why);
        return;
    }
    if (tap.connect("VELMOR", 10s).empty()) {
        progress("  no audio output of the module's");
        module->close(synth);
        return;
    }
    const std::string described = module->describe(synth);
    reportText(Figure::sound_jack_describe, described);

    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> waitUs(300'000, 600'000);
    std::vector<double> latencies;
    // The slowest note, to say where its time went.
    struct Slowest {
        double ms = -1;
        int note = 0;
        std::uint32_t sentFrame = 0;
        std::uint32_t frame = 0;
    } slowest;
    int loud = 0;
    for (int i = 0; i < plan.soundNotes; ++i) {
        // Anywhere in a period: the wait is not a multiple of one.
        std::this_thread::sleep_for(std::chrono::microseconds(waitUs(random)));
        const std::int64_t sent = steadyNowNs();
        module.send(synth, {0x90, static_cast<std::uint8_t>(60 + i % 12), 127});
        std::this_thread::sleep_for(400ms);
        module.send(synth, {0xB0, 120, 0}); // All Sound Off: silence for the next note
        module->flush(synth);
        const auto heard = heardOnset(tap, clock, sent);
        if (!heard)
            continue;
        loud += heard->onset.floor > kSilence ? 1 : 0;
        if (!heard->steadyNs)
            continue;
        latencies.push_back(static_cast<double>(*heard->steadyNs - sent) / 1e6);
        if (latencies.back() > slowest.ms)
            slowest = {latencies.back(), 60 + i % 12, heard->sentFrame, heard->frame};
    }
    if (slowest.ms >= 0)
        progress("  the slowest, " + number(slowest.ms) + " ms: note " +
                 std::to_string(slowest.note) + ", sent at frame " +
                 std::to_string(inCycle(clock, slowest.sentFrame)) +
                 " of its cycle, over -60 dBFS at frame " +
                 std::to_string(inCycle(clock, slowest.frame)) + " of a later one, " +
                 std::to_string(slowest.frame - slowest.sentFrame) + " frames after the send");
    reportHeard(Figure::sound_send_to_jack, latencies,
                static_cast<std::size_t>(plan.soundNotes) - latencies.size());
    if (loud > 0)
        progress("  " + std::to_string(loud) + " notes did not start from silence");
    report(Figure::sound_dropped_module_jack, static_cast<double>(module->dropped(synth)));
    report(Figure::sound_module_underruns_jack, static_cast<double>(module->underruns(synth)));
    moduleFlood(module, synth, clock);

    // The audio threads: the module's own, those that came with its open. The JACK server
    // here runs real-time where the system allows it, and its clients' process threads with it.
    std::string policies;
    int started = 0;
    for (const ThreadPolicy& thread : test::schedulingOfThreads(::getpid())) {
        if (before.contains(thread.tid))
            continue;
        ++started;
        if (realTime(thread))
            policies += (policies.empty() ? "" : ", ") + policyText(thread);
    }
    if (policies.empty())
        policies = "SCHED_OTHER (the " + std::to_string(started) + " threads it started)";
    if (described.find("SCHED_") != std::string::npos)
        policies = described.substr(described.find("SCHED_"));
    reportText(Figure::sched_jack_audio, policies);
    progress("  the module's scheduling: " + policies);

    module.sendReset(synth);
    module->flush(synth);
    module->close(synth);
    tap.disconnect();
    if (!tap.gone("VELMOR", 5s))
        progress("  the module's ports are still listed");
}

void serverGoneFigures() {
    const int runs = plan.soundReadyCold + 2;
    progress("sound: the module's close with its JACK server gone (reset, flush, close), " +
             std::to_string(runs) + " servers killed");
    const LoadedModule module(kSynthModule);
    if (!module.ok()) {
        progress("  " + module.failure());
        return;
    }
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        JackServer jack(kJackRate, kJackPeriod);
        if (!jack.ok()) {
            progress("  JACK did not start: " + jack.log());
            continue;
        }
        const test::ScopedEnv env(jack.env());
        char why[256] = "";
        VelmorSynth* synth = module->open(soundfont().c_str(), nullptr, nullptr, why, sizeof why);
        if (!synth) {
            progress(std::string("  the module did not open: ") + why);
            continue;
        }
        module.send(synth, {0x90, 69, 127});
        std::this_thread::sleep_for(300ms);
        jack.kill(SIGKILL);
        const std::int64_t begin = steadyNowNs();
        module.send(synth, {0x90, 71, 127});
        module.sendReset(synth);
        module->flush(synth);
        module->close(synth);
        took.push_back(static_cast<double>(steadyNowNs() - begin) / 1e6);
    }
    reportSpread(Figure::sound_exit_server_gone_jack, took);
}

} // namespace velmor::bench
