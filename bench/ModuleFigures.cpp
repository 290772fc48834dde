// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/JackClock.h"
#include "bench/Onset.h"
#include "bench/Plan.h"
#include "bench/ProcStats.h"
#include "bench/Report.h"
#include "bench/SoundTap.h"
#include "sound/builtin/Soundfont.h"
#include "sound/builtin/SynthModule.h"
#include "tests/support/JackServer.h"

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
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

namespace {

// The built-in synthesizer's module, loaded in the harness as the program loads it.
class Module {
public:
    Module() {
#ifdef VELMOR_SYNTH_MODULE
        handle_ = ::dlopen(VELMOR_SYNTH_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            failure_ = ::dlerror();
            return;
        }
        using Entry = const VelmorSynthModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle_, VELMOR_SYNTH_ENTRY));
        table_ = entry ? entry() : nullptr;
        if (!table_ || table_->abi != VELMOR_SYNTH_ABI)
            failure_ = "no module of ABI " + std::to_string(VELMOR_SYNTH_ABI);
#else
        failure_ = "the built-in synthesizer's module was not built";
#endif
    }
    ~Module() {
        if (handle_)
            ::dlclose(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    const std::string& failure() const {
        return failure_;
    }
    const VelmorSynthModule* operator->() const {
        return table_;
    }

private:
    void* handle_ = nullptr;
    const VelmorSynthModule* table_ = nullptr;
    std::string failure_;
};

std::string soundfont() {
    for (const std::string_view path : kDefaultSoundfonts)
        if (std::filesystem::exists(path))
            return std::string(path);
    return std::string(kDefaultSoundfonts[0]);
}

// Points the module's libjack at one server while the object lives.
class ServerEnv {
public:
    explicit ServerEnv(const JackServer& jack) : env_(jack.env()) {
        for (const auto& [name, value] : env_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ServerEnv() {
        for (const auto& entry : env_)
            ::unsetenv(entry.first.c_str());
    }
    ServerEnv(const ServerEnv&) = delete;
    ServerEnv& operator=(const ServerEnv&) = delete;

private:
    std::map<std::string, std::string> env_;
};

void send(const Module& module, VelmorSynth* synth, std::vector<std::uint8_t> bytes) {
    module->send(synth, bytes.data(), bytes.size());
}

// What the program sends at its exit, on every channel: sustain off, All Sound Off, All
// Notes Off.
void sendReset(const Module& module, VelmorSynth* synth) {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::uint8_t status = 0xB0 | channel;
        send(module, synth, {status, 64, 0});
        send(module, synth, {status, 120, 0});
        send(module, synth, {status, 123, 0});
    }
}

std::set<int> threadIds() {
    std::set<int> ids;
    for (const ThreadPolicy& thread : threadPolicies(::getpid()))
        ids.insert(thread.tid);
    return ids;
}

} // namespace

void moduleFigures(const JackServer& jack, const JackClock& clock, SoundTap& tap) {
    progress("sound: send to sound from silence, the module alone in the harness, " +
             std::to_string(plan.soundNotes) + " notes");
    const Module module;
    if (!module.failure().empty()) {
        progress("  " + module.failure());
        return;
    }
    const ServerEnv env(jack);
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
    reportText("sound_jack_describe", described);

    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> waitUs(300'000, 600'000);
    const std::size_t tail = static_cast<std::size_t>(tap.sampleRate() * kTailWindowMs / 1000);
    const std::size_t search = static_cast<std::size_t>(tap.sampleRate() * 3 / 10);
    std::vector<double> latencies;
    int loud = 0;
    for (int i = 0; i < plan.soundNotes; ++i) {
        // Anywhere in a period: the wait is not a multiple of one.
        std::this_thread::sleep_for(std::chrono::microseconds(waitUs(random)));
        const std::int64_t sent = steadyNowNs();
        send(module, synth, {0x90, static_cast<std::uint8_t>(60 + i % 12), 127});
        std::this_thread::sleep_for(400ms);
        send(module, synth, {0xB0, 120, 0}); // All Sound Off: silence for the next note
        module->flush(synth);
        const auto frame = clock.steadyNsToFrame(sent);
        if (!frame)
            continue;
        const std::uint32_t from = *frame - static_cast<std::uint32_t>(tail);
        const auto samples = tap.samples(from, *frame + static_cast<std::uint32_t>(search));
        const auto onset =
            findOnset(samples, tail, samples.size(), tail, kOverTail, kSilence, tap.sampleRate());
        if (!onset)
            continue;
        loud += onset->floor > kSilence ? 1 : 0;
        if (const auto at = clock.frameToSteadyNs(from + static_cast<std::uint32_t>(onset->index)))
            latencies.push_back(static_cast<double>(*at - sent) / 1e6);
    }
    reportSpread("sound_send_to_jack", latencies, "ms");
    report("sound_send_to_jack_notes_unheard",
           static_cast<double>(plan.soundNotes) - static_cast<double>(latencies.size()), "notes");
    if (loud > 0)
        progress("  " + std::to_string(loud) + " notes did not start from silence");
    report("sound_dropped_module_jack", static_cast<double>(module->dropped(synth)), "messages");
    report("sound_module_underruns_jack", static_cast<double>(module->underruns(synth)), "xruns");

    // The audio threads: the module's own, those that came with its open. The JACK server
    // here runs without real-time scheduling, and its clients' process threads with it.
    std::string policies;
    int started = 0;
    for (const ThreadPolicy& thread : threadPolicies(::getpid())) {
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
    reportText("sched_jack_audio", policies);
    report("sched_jack_rt_allowed", 0.0, "");
    progress("  the module's scheduling: " + policies +
             "; the bench's JACK server runs --no-realtime, so real-time is not allowed there");

    sendReset(module, synth);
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
    const Module module;
    if (!module.failure().empty()) {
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
        const ServerEnv env(jack);
        char why[256] = "";
        VelmorSynth* synth = module->open(soundfont().c_str(), nullptr, nullptr, why, sizeof why);
        if (!synth) {
            progress(std::string("  the module did not open: ") + why);
            continue;
        }
        send(module, synth, {0x90, 69, 127});
        std::this_thread::sleep_for(300ms);
        jack.kill(SIGKILL);
        const std::int64_t begin = steadyNowNs();
        send(module, synth, {0x90, 71, 127});
        sendReset(module, synth);
        module->flush(synth);
        module->close(synth);
        took.push_back(static_cast<double>(steadyNowNs() - begin) / 1e6);
    }
    reportSpread("sound_exit_server_gone_jack", took, "ms");
}

} // namespace velmor::bench
