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
        {"JACK", "the JACK server stopped", openJackOutput,
         [] { return sound::jackServerListens() && !serverHangs(); }, {}},
        {"PipeWire", "PipeWire stopped", openPipeWireOutput, sound::pipeWireListens,
         sound::pipeWireIsSessions},
        {"ALSA's default device", "ALSA's default device went away", openAlsaOutput, {}, {}},
    };
}

// What the synthesizer, its sending thread and its supervisor share. The supervisor may
// outlive the Synth by a moment (see kSupervisorBound), so it holds this too.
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
        auto made = std::make_shared<Renderer>(std::move(engine));
        const std::lock_guard lock(mutex);
        renderer = made;
        rate = outputRate;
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
    // Stops `left`, which no longer plays, counting its underruns.
    void retire(std::unique_ptr<Output> left);
    // Retires `gone` (outputs[index]), lost, and tells why.
    void lose(std::unique_ptr<Output> gone, std::size_t index);
    // The first output ranked above outputs[index] whose presence check answers and which
    // may be tried now; outputs.size() when none.
    std::size_t presentAbove(std::size_t index,
                             const std::vector<Clock::time_point>& notBefore) const;
    // Starts the first output that answers, in order, its index in `index`; with
    // `serversOnly`, only those with a presence check. Null when none does.
    std::unique_ptr<Output> search(std::vector<Clock::time_point>& notBefore, bool serversOnly,
                                   std::size_t& index);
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

void Synth::Core::lose(std::unique_ptr<Output> gone, std::size_t index) {
    std::string why = gone->lostReason();
    if (why.empty())
        why = outputs[index].lost;
    retire(std::move(gone));
    tell("VELMOR lost its sound: " + why + "; " + kComesBack);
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
                                            bool serversOnly, std::size_t& index) {
    for (index = 0; index < outputs.size() && !stopping.load(); ++index) {
        const OutputChoice& candidate = outputs[index];
        const auto now = Clock::now();
        if (serversOnly && !candidate.present)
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
        const bool playingNow = output && output->alive();
        std::size_t above = outputs.size();
        if (playingNow) {
            // The presence checks are asked without the lock the sending thread takes; only
            // this thread swaps the output, and close() sets `stopping` before it takes it.
            const std::size_t playing = choice;
            lock.unlock();
            above = presentAbove(playing, notBefore);
            lock.lock();
            if (stopping)
                break;
            if (above == outputs.size())
                continue;
        }
        std::unique_ptr<Output> left = std::move(output);
        const std::size_t leftChoice = choice;
        lock.unlock();
        std::unique_ptr<Output> found;
        std::size_t index = outputs.size();
        std::string failed; // why the move up did not work
        if (playingNow) {
            // Moving up: the one playing stops first, so that a sound card it holds is free
            // for the server.
            retire(std::move(left));
            bool engineFailed = false;
            found = startOutput(above, failed, engineFailed);
            if (found) {
                index = above;
                climbWait[above] = watch.climbRetry;
            } else {
                notBefore[above] = Clock::now() + climbWait[above];
                climbWait[above] = std::min(climbWait[above] * 2, watch.climbRetry * 16);
            }
        } else if (left) {
            if (outputs[leftChoice].present)
                serversOnlyUntil = Clock::now() + watch.serverGrace;
            lose(std::move(left), leftChoice);
        }
        if (!found)
            found = search(notBefore, Clock::now() < serversOnlyUntil, index);
        // One line per event: the sound back, the sound moved to another output, or the sound
        // lost by a move up that failed with nothing else to play through.
        std::string line, caveat;
        if (found && !playingNow)
            line = "VELMOR plays again through " + through(outputs[index], *found);
        else if (found && index != leftChoice)
            line = "VELMOR now plays through " + through(outputs[index], *found);
        else if (!found && playingNow)
            line = "VELMOR lost its sound: " + failed + "; " + kComesBack;
        if (found && !line.empty())
            caveat = found->startNotice();
        if (!found) {
            if (!line.empty())
                tell(line);
            lock.lock();
            continue;
        }
        lock.lock();
        if (stopping) {
            lock.unlock();
            if (!found->stop())
                keepForGood(std::move(found), renderer);
            lock.lock();
            break;
        }
        output = std::move(found);
        choice = index;
        ++generation;
        lock.unlock();
        if (!line.empty())
            tell(line);
        if (!caveat.empty())
            tell(caveat);
        lock.lock();
    }
    supervised = true;
    lock.unlock();
    wake.notify_all();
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
    if (!core_->renderer->send(event))
        core_->dropped.fetch_add(1, std::memory_order_relaxed);
}

void Synth::flush() {
    std::shared_ptr<Renderer> renderer;
    std::uint64_t generation = 0;
    std::uint64_t target = 0;
    const auto playingNow = [&] {
        const std::lock_guard lock(core_->mutex);
        return core_->output && core_->output->alive() && core_->generation == generation;
    };
    {
        const std::lock_guard lock(core_->mutex);
        if (!core_->output || !core_->output->alive())
            return;
        renderer = core_->renderer;
        generation = core_->generation;
        target = renderer->sent();
    }
    const auto deadline = Clock::now() + kFlushLimit;
    while (renderer->delivered() < target && Clock::now() < deadline && playingNow())
        std::this_thread::sleep_for(kPollStep);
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
    return core_->dropped.load(std::memory_order_relaxed);
}

bool Synth::playing() const {
    const std::lock_guard lock(core_->mutex);
    return core_->output && core_->output->alive();
}

} // namespace velmor::synth
