// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Synth.h"

#include "sound/builtin/SoundServers.h"
#include "sound/builtin/Soundfont.h"
#include "sound/builtin/synth/AlsaOutput.h"
#include "sound/builtin/synth/JackOutput.h"
#include "sound/builtin/synth/PipeWireOutput.h"
#include "sound/builtin/synth/SynthCore.h"
#include "sound/jack/ClientTurn.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::synth {

namespace {

constexpr auto kFlushLimit = std::chrono::seconds(1);
// A flush gives up once the output's callbacks have not run for this long: its server stopped
// answering. Ten periods of 1024 frames at 48 kHz, and more than PipeWire's largest quantum.
constexpr auto kFlushStall = std::chrono::milliseconds(200);
constexpr auto kPollStep = std::chrono::microseconds(500);
// How long close() waits for the supervisor: it may be in the middle of starting an output
// (PipeWire's stream takes up to seconds to be linked); past this, it finishes on its own.
constexpr auto kSupervisorBound = std::chrono::milliseconds(300);

// Per output, whether it has a presence check: a sound server (see Supervisor).
std::vector<bool> serversAmong(const std::vector<OutputChoice>& outputs) {
    std::vector<bool> servers;
    for (const OutputChoice& output : outputs)
        servers.push_back(static_cast<bool>(output.present));
    return servers;
}

} // namespace

std::vector<OutputChoice> desktopOutputs() {
    // A JACK server runs only when someone started it on purpose, PipeWire is the desktop's
    // own server, ALSA's default device is what a plain system has.
    return {
        // A server whose last open is still under way is not asked again until it returns.
        {"JACK",
         "the JACK server stopped",
         openJackOutput,
         [] { return sound::jackServerListens() && !serverHangs(); },
         {},
         "the JACK server stopped answering"},
        {"PipeWire", "PipeWire stopped", openPipeWireOutput, sound::pipeWireListens,
         sound::pipeWireIsSessions, "PipeWire stopped answering"},
        // A plain device has no server to stall: its writer waits out a suspend (some 3 s)
        // before the device counts as lost.
        {"ALSA's default device",
         "ALSA's default device went away",
         openAlsaOutput,
         {},
         {},
         "ALSA's default device stopped taking sound",
         std::chrono::milliseconds(5000)},
    };
}

std::unique_ptr<Synth> Synth::open(const std::string& soundfont, Notice notice, std::string& why) {
    return open(soundfont, notice, why, desktopOutputs(), Watch{});
}

std::unique_ptr<Synth> Synth::open(const std::string& soundfont, Notice notice, std::string& why,
                                   std::vector<OutputChoice> outputs, Watch watch) {
    if (auto problem = soundfontProblem(soundfont)) {
        why = std::move(*problem);
        return nullptr;
    }
    auto core = std::make_shared<Core>();
    core->soundfont = soundfont;
    core->notice = notice;
    core->outputs = std::move(outputs);
    core->watch = watch;
    core->supervisor = Supervisor(serversAmong(core->outputs), watch);
    Supervisor& supervisor = core->supervisor;

    std::string reasons;
    for (std::size_t index = 0; index < core->outputs.size() && !core->output; ++index) {
        const OutputChoice& candidate = core->outputs[index];
        std::string reason;
        if (!supervisor.triesAtOpen(index)) {
            const auto grace =
                std::chrono::duration_cast<std::chrono::seconds>(watch.serverGrace).count();
            reason = candidate.name + " waits up to " + std::to_string(grace) + " s for " +
                     core->outputs[supervisor.awaited()].name + ", whose socket is there";
        } else if (bool engineFailed = false;
                   auto started = core->startOutput(index, reason, engineFailed)) {
            const std::string caveat = started->startNotice();
            {
                const std::lock_guard lock(core->mutex);
                core->install(std::move(started), index);
            }
            if (!caveat.empty())
                core->tell(caveat);
            continue;
        } else if (engineFailed) {
            why = reason;
            return nullptr;
        } else {
            supervisor.failedAtOpen(index, candidate.expected && candidate.expected());
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    supervisor.opened(core->output != nullptr, Clock::now());
    if (!core->output)
        core->tell("VELMOR lost its sound: no audio output answers (" + reasons + "); " +
                   kComesBack);

    std::unique_ptr<Synth> synth(new Synth(core));
    synth->supervisor_ = std::thread([core] { core->supervise(); });
    return synth;
}

Synth::~Synth() {
    if (!closed_)
        close();
}

void Synth::send(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size == 0 || size > 3)
        return;
    SynthEvent event;
    event.size = static_cast<std::uint8_t>(size);
    std::memcpy(event.bytes, bytes, size);
    const std::lock_guard lock(core_->mutex);
    const Output* output = core_->output.get();
    if (!output || !output->alive())
        return; // lost with the sound, not kept for later
    event.stamp = output->stamp();
    event.sent = Renderer::now();
    if (!core_->renderer->send(event))
        core_->dropped.fetch_add(1, std::memory_order_relaxed);
}

void Synth::flush() {
    std::shared_ptr<Renderer> renderer;
    std::uint64_t generation = 0;
    std::uint64_t target = 0;
    std::optional<std::uint64_t> cycles;
    const auto playingNow = [&] {
        const std::lock_guard lock(core_->mutex);
        if (!core_->output || !core_->output->alive() || core_->generation != generation)
            return false;
        cycles = core_->output->cycles();
        return true;
    };
    {
        const std::lock_guard lock(core_->mutex);
        if (!core_->output || !core_->output->alive())
            return;
        renderer = core_->renderer;
        generation = core_->generation;
        target = renderer->sent();
        cycles = core_->output->cycles();
    }
    // A server that stopped answering: its callbacks no longer run. Found so once, a flush
    // waits again only when they have run since.
    if (cycles && stalledFlush_ && *stalledFlush_ == std::pair{generation, *cycles})
        return;
    const auto deadline = Clock::now() + kFlushLimit;
    std::optional<std::uint64_t> seen = cycles;
    auto quietSince = Clock::now();
    while (renderer->delivered() < target && Clock::now() < deadline && playingNow()) {
        if (cycles != seen) {
            seen = cycles;
            quietSince = Clock::now();
        } else if (cycles && Clock::now() - quietSince >= kFlushStall) {
            stalledFlush_ = std::pair{generation, *cycles};
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

bool Synth::close() {
    closed_ = true;
    std::unique_ptr<Output> output;
    {
        const std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        output = std::move(core_->output);
    }
    core_->wake.notify_all();
    {
        const std::lock_guard lock(core_->noticeMutex);
        core_->quiet = true;
    }
    if (supervisor_.joinable()) {
        std::unique_lock lock(core_->mutex);
        const bool ended =
            core_->wake.wait_for(lock, kSupervisorBound, [&] { return core_->supervised; });
        lock.unlock();
        if (ended)
            supervisor_.join();
        else
            supervisor_.detach(); // it stops what it opens itself, and holds the core
    }
    if (!output || output->stop())
        return true;
    const std::lock_guard lock(core_->mutex);
    core_->kept = std::move(output);
    return false;
}

const char* Synth::describe() {
    {
        const std::lock_guard lock(core_->mutex);
        description_ = core_->output ? core_->output->describe() : "none";
    }
    return description_.c_str();
}

std::uint64_t Synth::underruns() const {
    const std::lock_guard lock(core_->mutex);
    return core_->pastUnderruns + (core_->output ? core_->output->underruns() : 0);
}

std::uint64_t Synth::dropped() const {
    return core_->dropped.load(std::memory_order_relaxed) +
           core_->late->load(std::memory_order_relaxed);
}

bool Synth::playing() const {
    const std::lock_guard lock(core_->mutex);
    return core_->output && core_->output->alive();
}

} // namespace velmor::synth
