// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Synth.h"

#include "sound/KeptForGood.h"
#include "sound/builtin/SoundServers.h"
#include "sound/builtin/Soundfont.h"
#include "sound/builtin/synth/AlsaOutput.h"
#include "sound/builtin/synth/JackOutput.h"
#include "sound/builtin/synth/PipeWireOutput.h"
#include "sound/builtin/synth/Renderer.h"
#include "sound/builtin/synth/Supervision.h"
#include "sound/jack/ClientTurn.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::synth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFlushLimit = std::chrono::seconds(1);
// An output stalls after Watch::stall (or its choice's own bound) without a cycle, or after
// this many of the longest pauses it has had while playing, whichever is longer, but at most
// kMaxStall more.
constexpr int kGapsToStall = 4;
constexpr auto kMaxStall = std::chrono::milliseconds(1500);
// How long an output may take to its first cycle before it counts as never started.
constexpr auto kFirstCycleBound = std::chrono::milliseconds(2000);
// A flush gives up once the output's callbacks have not run for this long: its server stopped
// answering. Ten periods of 1024 frames at 48 kHz, and more than PipeWire's largest quantum.
constexpr auto kFlushStall = std::chrono::milliseconds(200);
constexpr auto kPollStep = std::chrono::microseconds(500);
// How long close() waits for the supervisor: it may be in the middle of starting an output
// (PipeWire's stream takes up to seconds to be linked); past this, it finishes on its own.
constexpr auto kSupervisorBound = std::chrono::milliseconds(300);

constexpr const char* kComesBack =
    "it plays again by itself when a JACK server, PipeWire or ALSA's default device answers";

// What a stalled server keeps (see Output::stop): the output, and the renderer its threads may
// still call.
void keepForGood(std::unique_ptr<Output> output, std::shared_ptr<Renderer> renderer) {
    velmor::keepForGood(std::move(renderer));
    velmor::keepForGood(std::move(output));
}

// "jack 256 frames x 2 @ 48000 Hz" through "JACK": "JACK (256 frames x 2 @ 48000 Hz)"; a
// description with brackets of its own follows a comma instead.
std::string through(const OutputChoice& choice, const Output& output) {
    const std::string description = output.describe();
    const std::size_t space = description.find(' ');
    if (space == std::string::npos)
        return choice.name;
    const std::string rest = description.substr(space + 1);
    if (rest.find('(') != std::string::npos)
        return choice.name + ", " + rest;
    return choice.name + " (" + rest + ")";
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

// What the synthesizer, its sending thread and its supervisor share. The supervisor may
// outlive the Synth by a moment (see kSupervisorBound), so it holds this too.
//
// Threads and locks: the sending thread (the window's) queues into the renderer of the output
// installed, under `mutex` for the pointer alone; the output's audio callback (libjack's,
// PipeWire's data thread, the ALSA writer) takes the queue lock-free and never takes `mutex`;
// the supervisor is the only one to open, start, stop and swap outputs, and holds `mutex` only
// to swap them, never across a call that waits on a server (those are bounded in themselves:
// ClientTurn.h, PipeWire's start); close() takes `mutex` to stop the supervisor and waits for it
// at most kSupervisorBound. `noticeMutex` is held while a line is told, and by nothing else.
struct Synth::Core {
    std::string soundfont;
    Notice notice;
    std::vector<OutputChoice> outputs;
    Watch watch;

    // Held only to read or swap the pointers below, never across opening, starting or
    // stopping an output: the sending thread takes it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<Output> output; // null while none plays
    std::size_t choice = 0;         // of `output` in `outputs`
    // Kept from one output to the next, made again only for another rate. Between outputs
    // it is the supervisor's alone: nothing is sent while no output plays.
    std::shared_ptr<Renderer> renderer;
    double rate = 0;
    std::uint64_t generation = 0; // outputs started so far
    std::uint64_t pastUnderruns = 0;
    // Set under the lock (the supervisor waits on `wake` for it); read without it too.
    std::atomic<bool> stopping{false};
    bool serverExpected = false;  // at start, one expected did not answer (Watch::serverGrace)
    bool supervised = false;      // the supervisor has ended
    std::unique_ptr<Output> kept; // one a stalled server keeps at close

    // Held while the notice is told, so that close() knows none is told after it.
    std::mutex noticeMutex;
    bool quiet = false;

    std::atomic<std::uint64_t> dropped{0};
    // Notes dropped as late, by every renderer made (Renderer::late).
    std::shared_ptr<std::atomic<std::uint64_t>> late =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    // The supervisor's own (see Supervision.h), but for `phase`, which open() sets first.
    Phase phase = Phase::Lost;
    bool toldLost = false;
    std::string heldLine;   // told at the first cycle of the output installed
    std::string heldCaveat; // its startNotice(), told after heldLine
    std::uint64_t lastCycles = 0;
    Clock::time_point lastCycleAt;
    Clock::duration longestGap{}; // between two looks that saw cycles, while playing
    std::size_t climbTo = 0;
    // Under the lock: the output whose server stopped answering, out of the sending thread's
    // reach, and the renderer its callback may still call; back in place if it cycles again.
    std::unique_ptr<Output> stalledOutput;
    std::shared_ptr<Renderer> stalledRenderer;
    double stalledRate = 0;

    void tell(const std::string& line) {
        const std::lock_guard lock(noticeMutex);
        if (!quiet)
            notice(line);
    }

    // The renderer for an output at `rate`: the one kept, emptied and silenced, when its rate
    // matches; else a new one. Null, with the reason in `why`, when no engine can be made.
    std::shared_ptr<Renderer> rendererAt(double outputRate, std::string& why) {
        if (renderer && rate == outputRate) {
            renderer->dropPending();
            return renderer;
        }
        std::unique_ptr<Engine> engine = Engine::create(soundfont, outputRate, why);
        if (!engine)
            return nullptr;
        auto made = std::make_shared<Renderer>(std::move(engine), late);
        std::shared_ptr<Renderer> old;
        {
            const std::lock_guard lock(mutex);
            old = std::exchange(renderer, made);
            rate = outputRate;
        }
        // The engine before (some 40 MB of samples) is freed here, outside the lock the
        // sending thread takes.
        old.reset();
        return made;
    }

    // Opens, and starts, outputs[index]; null, with the reason in `why`, when it does not.
    // `engineFailed`: the output opened but no engine could be made for it.
    std::unique_ptr<Output> startOutput(std::size_t index, std::string& why, bool& engineFailed) {
        std::unique_ptr<Output> opened = outputs[index].open(why);
        if (!opened)
            return nullptr;
        const std::shared_ptr<Renderer> rendering = rendererAt(opened->sampleRate(), why);
        if (!rendering) {
            engineFailed = true;
            if (!opened->stop())
                keepForGood(std::move(opened), nullptr);
            return nullptr;
        }
        if (opened->start(*rendering, why))
            return opened;
        if (!opened->stop()) {
            // Its threads may still render: the renderer goes with it, the next gets its own.
            keepForGood(std::move(opened), rendering);
            const std::lock_guard lock(mutex);
            renderer = nullptr;
        }
        return nullptr;
    }

    // Makes `started` (outputs[index]) the output the sending thread plays through.
    void install(std::unique_ptr<Output> started, std::size_t index) {
        const std::lock_guard lock(mutex);
        output = std::move(started);
        choice = index;
        ++generation;
    }

    void supervise();
    // What the supervisor sees of the output installed (or held, stalled); with the lock held.
    Look lookAt();
    // Starts watching the cycles of the output just installed; with the lock held.
    void noteInstalled();
    // "VELMOR lost its sound: <why>; ..." for outputs[index], `why` empty for its usual phrase.
    std::string lostLine(std::string why, std::size_t index) const;
    // Stops `left`, which no longer plays, counting its underruns.
    void retire(std::unique_ptr<Output> left);
    // The first output ranked above outputs[index] whose presence check answers and which
    // may be tried now; outputs.size() when none.
    std::size_t presentAbove(std::size_t index,
                             const std::vector<Clock::time_point>& notBefore) const;
    // Starts the first output that answers, in order, its index in `index`; with
    // `serversOnly`, only those with a presence check; never outputs[skip]. Null when none does.
    std::unique_ptr<Output> search(std::vector<Clock::time_point>& notBefore, bool serversOnly,
                                   std::size_t& index, std::size_t skip);
};

void Synth::Core::retire(std::unique_ptr<Output> left) {
    {
        const std::lock_guard lock(mutex);
        pastUnderruns += left->underruns();
    }
    // A server gone does not hold stop() up; only a stalled one does, and that one is alive.
    if (!left->stop()) {
        keepForGood(std::move(left), renderer);
        const std::lock_guard lock(mutex);
        renderer = nullptr;
    }
}

std::size_t Synth::Core::presentAbove(std::size_t index,
                                      const std::vector<Clock::time_point>& notBefore) const {
    const auto now = Clock::now();
    for (std::size_t above = 0; above < index; ++above)
        if (outputs[above].present && now >= notBefore[above] && outputs[above].present())
            return above;
    return outputs.size();
}

std::unique_ptr<Output> Synth::Core::search(std::vector<Clock::time_point>& notBefore,
                                            bool serversOnly, std::size_t& index,
                                            std::size_t skip) {
    for (index = 0; index < outputs.size() && !stopping.load(); ++index) {
        const OutputChoice& candidate = outputs[index];
        const auto now = Clock::now();
        if (index == skip || (serversOnly && !candidate.present))
            continue;
        if (now < notBefore[index] || (candidate.present && !candidate.present()))
            continue;
        std::string why;
        bool engineFailed = false;
        std::unique_ptr<Output> found = startOutput(index, why, engineFailed);
        if (!found || !candidate.present)
            notBefore[index] = now + watch.retry;
        if (found)
            return found;
    }
    return nullptr;
}

void Synth::Core::supervise() {
    std::vector<Clock::time_point> notBefore(outputs.size());
    // Per output, how long after a failed move up to it the next waits; doubled each time, so
    // that a server that answers but cannot play does not cut the sound off again and again.
    std::vector<std::chrono::milliseconds> climbWait(outputs.size(), watch.climbRetry);
    std::unique_lock lock(mutex);
    // See Watch::serverGrace.
    Clock::time_point serversOnlyUntil =
        serverExpected ? Clock::now() + watch.serverGrace : Clock::time_point{};
    while (!stopping) {
        wake.wait_for(lock, watch.poll, [&] { return stopping.load(); });
        if (stopping)
            break;
        const Look look = lookAt();
        Look asked = look;
        if (look.phase == Phase::Playing && look.alive && !look.stalled) {
            // The presence checks are asked without the lock the sending thread takes; only
            // this thread swaps the output, and close() sets `stopping` before it takes it.
            const std::size_t playing = choice;
            lock.unlock();
            const std::size_t above = presentAbove(playing, notBefore);
            lock.lock();
            if (stopping)
                break;
            asked.higher = above < outputs.size();
            climbTo = above;
        }
        const Step step = decide(asked);
        phase = step.phase;
        const std::size_t was = choice;
        std::unique_ptr<Output> left;
        // A renderer made meanwhile for an output that did not start, freed outside the lock.
        std::shared_ptr<Renderer> unused;
        if (step.action == Action::Drop && look.phase == Phase::Stalled) {
            // Its server went while it stalled: it stops now without waiting.
            left = std::move(stalledOutput);
            unused = std::exchange(renderer, std::move(stalledRenderer));
            rate = stalledRate;
        } else if (step.action == Action::Drop || step.action == Action::Climb) {
            left = std::move(output);
        }
        if (step.action == Action::Hold && step.say == Say::Stalled) {
            // Left open: a close would wait for the server. Its renderer stays with it, the
            // next output gets one of its own.
            stalledOutput = std::move(output);
            stalledRenderer = std::move(renderer);
            stalledRate = rate;
            rate = 0;
        }
        lock.unlock();
        unused.reset();

        switch (step.say) {
        case Say::Lost:
            toldLost = true;
            tell(lostLine(left ? left->lostReason() : std::string(), was));
            break;
        case Say::Stalled:
            toldLost = true;
            heldLine = "VELMOR plays again through " + through(outputs[was], *stalledOutput);
            heldCaveat.clear();
            tell("VELMOR lost its sound: " +
                 (outputs[was].stalled.empty() ? outputs[was].name + " stopped answering"
                                               : outputs[was].stalled) +
                 "; " + kComesBack);
            break;
        case Say::Held:
            if (phase == Phase::Playing && stalledOutput) {
                // The stalled server answers again: its output plays on.
                lock.lock();
                output = std::move(stalledOutput);
                unused = std::exchange(renderer, std::move(stalledRenderer));
                rate = stalledRate;
                ++generation;
                lock.unlock();
                unused.reset();
            }
            toldLost = false;
            if (!heldLine.empty())
                tell(heldLine);
            if (!heldCaveat.empty())
                tell(heldCaveat);
            heldLine.clear();
            heldCaveat.clear();
            break;
        case Say::Nothing:
            break;
        }

        std::unique_ptr<Output> found;
        std::size_t index = outputs.size();
        std::string failed; // why the move up did not work
        if (step.action == Action::Climb) {
            // Moving up: the one playing stops first, so that a sound card it holds is free
            // for the server.
            retire(std::move(left));
            bool engineFailed = false;
            found = startOutput(climbTo, failed, engineFailed);
            if (found) {
                index = climbTo;
                climbWait[climbTo] = watch.climbRetry;
            } else {
                notBefore[climbTo] = Clock::now() + climbWait[climbTo];
                climbWait[climbTo] = std::min(climbWait[climbTo] * 2, watch.climbRetry * 16);
            }
        } else if (step.action == Action::Drop) {
            if (outputs[was].present)
                serversOnlyUntil = Clock::now() + watch.serverGrace;
            retire(std::move(left));
        } else if (step.action == Action::Hold && step.say == Say::Stalled) {
            if (outputs[was].present)
                serversOnlyUntil = Clock::now() + watch.serverGrace;
        }
        const bool searching = step.action != Action::Wait;
        // While a stalled output is held, its own server is not asked again: it answers by
        // cycling.
        const std::size_t skip = step.action == Action::Hold ? was : outputs.size();
        if (!found && searching)
            found = search(notBefore, Clock::now() < serversOnlyUntil, index, skip);
        if (!found) {
            if (step.action == Action::Climb) {
                // Nothing else plays: the move up lost the sound.
                toldLost = true;
                phase = Phase::Lost;
                tell("VELMOR lost its sound: moving up to " + outputs[climbTo].name + " failed (" +
                     failed + "), and " + outputs[was].name + " did not play again; " + kComesBack);
            }
            lock.lock();
            continue;
        }
        // Said at its first cycle: the sound back, or moved to another output.
        if (toldLost)
            heldLine = "VELMOR plays again through " + through(outputs[index], *found);
        else if (index != was)
            heldLine = "VELMOR now plays through " + through(outputs[index], *found);
        else
            heldLine.clear();
        heldCaveat = found->startNotice();
        lock.lock();
        if (stopping) {
            lock.unlock();
            if (!found->stop())
                keepForGood(std::move(found), renderer);
            lock.lock();
            break;
        }
        std::unique_ptr<Output> stalledLeft = std::move(stalledOutput);
        std::shared_ptr<Renderer> stalledRendering = std::move(stalledRenderer);
        output = std::move(found);
        choice = index;
        ++generation;
        phase = Phase::Starting;
        noteInstalled();
        lock.unlock();
        // Another output plays: the stalled one, which may call its renderer again whenever
        // its server goes on, stays for good.
        if (stalledLeft)
            keepForGood(std::move(stalledLeft), std::move(stalledRendering));
        lock.lock();
    }
    // A stalled output may call its renderer whenever its server goes on.
    if (stalledOutput)
        keepForGood(std::move(stalledOutput), std::move(stalledRenderer));
    supervised = true;
    lock.unlock();
    wake.notify_all();
}

Look Synth::Core::lookAt() {
    Look look;
    look.phase = phase;
    look.toldLost = toldLost;
    const Output* watched = phase == Phase::Stalled ? stalledOutput.get() : output.get();
    if (!watched)
        return look;
    look.alive = watched->alive();
    const auto now = Clock::now();
    if (const std::optional<std::uint64_t> cycles = watched->cycles()) {
        look.cycled = *cycles != lastCycles;
        if (look.cycled) {
            // The longest pause seen while it played: a slow machine (an emulated one) may
            // leave a few hundred milliseconds between cycles without its server stalling.
            if (phase == Phase::Playing)
                longestGap = std::max(longestGap, now - lastCycleAt);
            lastCycles = *cycles;
            lastCycleAt = now;
        }
        const Clock::duration floor = outputs[choice].stall.count() > 0
                                          ? Clock::duration(outputs[choice].stall)
                                          : Clock::duration(watch.stall);
        Clock::duration bound =
            std::clamp<Clock::duration>(kGapsToStall * longestGap, floor, kMaxStall + floor);
        // A first cycle may take longer on a loaded machine: the server adds the client.
        if (phase == Phase::Starting)
            bound = std::max<Clock::duration>(bound, kFirstCycleBound);
        look.stalled = now - lastCycleAt >= bound;
    } else {
        look.cycled = true; // it does not say: taken as running
    }
    return look;
}

void Synth::Core::noteInstalled() {
    lastCycles = output->cycles().value_or(0);
    lastCycleAt = Clock::now();
    longestGap = {};
}

std::string Synth::Core::lostLine(std::string why, std::size_t index) const {
    if (why.empty())
        why = outputs[index].lost;
    return "VELMOR lost its sound: " + why + "; " + kComesBack;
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

    std::string reasons;
    std::string expected; // the server that is expected but did not answer
    for (std::size_t index = 0; index < core->outputs.size(); ++index) {
        const OutputChoice& candidate = core->outputs[index];
        std::string reason;
        if (!expected.empty() && !candidate.present) {
            const auto grace =
                std::chrono::duration_cast<std::chrono::seconds>(watch.serverGrace).count();
            reasons += (reasons.empty() ? "" : "; ") + candidate.name + " waits up to " +
                       std::to_string(grace) + " s for " + expected + ", whose socket is there";
            continue;
        }
        bool engineFailed = false;
        if (std::unique_ptr<Output> started = core->startOutput(index, reason, engineFailed)) {
            const std::string caveat = started->startNotice();
            core->install(std::move(started), index);
            if (!caveat.empty())
                core->tell(caveat);
            break;
        }
        if (engineFailed) {
            why = reason;
            return nullptr;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
        if (expected.empty() && candidate.present && candidate.expected && candidate.expected())
            expected = candidate.name;
    }
    core->serverExpected = !expected.empty();
    core->phase = core->output ? Phase::Starting : Phase::Lost;
    core->toldLost = !core->output;
    if (core->output)
        core->noteInstalled();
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
