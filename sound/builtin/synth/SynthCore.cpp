// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The outputs opened, started and stopped, and the supervisor's thread: a look gathered, the
// Supervisor asked what to do, and that done.
#include "sound/builtin/synth/SynthCore.h"

#include "sound/KeptForGood.h"

#include <algorithm>
#include <utility>

namespace velmor::synth {

namespace {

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

void Synth::Core::tell(const std::string& line) {
    const std::lock_guard lock(noticeMutex);
    if (!quiet)
        notice(line);
}

std::shared_ptr<Renderer> Synth::Core::rendererAt(double outputRate, std::string& why) {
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

std::unique_ptr<Output> Synth::Core::startOutput(std::size_t index, std::string& why,
                                                 bool& engineFailed) {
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

void Synth::Core::install(std::unique_ptr<Output> started, std::size_t index) {
    output = std::move(started);
    choice = index;
    ++generation;
    noteInstalled();
}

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

std::size_t Synth::Core::firstAnswering(const Search& search, std::size_t from) const {
    for (std::size_t index = from;; ++index) {
        index = supervisor.nextToTry(search, index, Clock::now());
        if (index == outputs.size() || !outputs[index].present || outputs[index].present())
            return index;
    }
}

std::unique_ptr<Output> Synth::Core::searchFor(const Search& search, std::size_t& index) {
    for (index = 0; !stopping.load(); ++index) {
        index = firstAnswering(search, index);
        if (index == outputs.size())
            break;
        const auto now = Clock::now();
        std::string why;
        bool engineFailed = false;
        std::unique_ptr<Output> found = startOutput(index, why, engineFailed);
        supervisor.tried(index, found != nullptr, now);
        if (found)
            return found;
    }
    return nullptr;
}

void Synth::Core::supervise() {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, watch.poll, [&] { return stopping.load(); })) {
        const Look look = lookAt();
        const std::size_t playing = choice;
        lock.unlock();
        // The presence checks are asked without the lock the sending thread takes; only this
        // thread swaps the output, and close() sets `stopping` before it takes it.
        const std::size_t above = supervisor.asksAbove(look)
                                      ? firstAnswering(supervisor.climbSearch(playing), 0)
                                      : outputs.size();
        if (!stopping)
            carryOut(supervisor.look(look, playing, above, Clock::now()), look.phase, playing);
        lock.lock();
    }
    // A stalled output may call its renderer whenever its server goes on.
    if (stalledOutput)
        keepForGood(std::move(stalledOutput), std::move(stalledRenderer));
    supervised = true;
    lock.unlock();
    wake.notify_all();
}

void Synth::Core::carryOut(const Plan& plan, Phase from, std::size_t was) {
    const Step& step = plan.step;
    std::unique_ptr<Output> left;
    // A renderer made meanwhile for an output that did not start, freed outside the lock.
    std::shared_ptr<Renderer> unused;
    {
        const std::lock_guard lock(mutex);
        if (step.action == Action::Drop && from == Phase::Stalled) {
            // Its server went while it stalled: it stops now without waiting.
            left = std::move(stalledOutput);
            unused = std::exchange(renderer, std::move(stalledRenderer));
            rate = stalledRate;
        } else if (step.action == Action::Drop || step.action == Action::Climb) {
            left = std::move(output);
        } else if (step.say == Say::Stalled) {
            // Left open: a close would wait for the server. Its renderer stays with it, the
            // next output gets one of its own.
            stalledOutput = std::move(output);
            stalledRenderer = std::move(renderer);
            stalledRate = rate;
            rate = 0;
        } else if (step.say == Say::Held && from == Phase::Stalled) {
            // The stalled server answers again: its output plays on.
            output = std::move(stalledOutput);
            unused = std::exchange(renderer, std::move(stalledRenderer));
            rate = stalledRate;
            ++generation;
        }
    }
    unused.reset();

    const OutputChoice& playing = outputs[was];
    if (step.say == Say::Lost) {
        const std::string why = left ? left->lostReason() : std::string();
        tell("VELMOR lost its sound: " + (why.empty() ? playing.lost : why) + "; " + kComesBack);
    }
    if (step.say == Say::Stalled) {
        heldLine = "VELMOR plays again through " + through(playing, *stalledOutput);
        heldCaveat.clear();
        tell("VELMOR lost its sound: " +
             (playing.stalled.empty() ? playing.name + " stopped answering" : playing.stalled) +
             "; " + kComesBack);
    }
    if (step.say == Say::Held) {
        for (const std::string* line : {&heldLine, &heldCaveat})
            if (!line->empty())
                tell(*line);
        heldLine.clear();
        heldCaveat.clear();
    }

    std::unique_ptr<Output> found;
    std::size_t index = outputs.size();
    std::string failed; // why the move up did not work
    if (step.action == Action::Climb) {
        // Moving up: the one playing stops first, so that a sound card it holds is free for
        // the server.
        retire(std::move(left));
        bool engineFailed = false;
        found = startOutput(plan.climbTo, failed, engineFailed);
        supervisor.climbed(plan, found != nullptr, Clock::now());
        index = plan.climbTo;
    } else if (left) {
        retire(std::move(left));
    }
    if (!found && step.action != Action::Wait)
        found = searchFor(plan.search, index);
    if (!found) {
        if (supervisor.noneFound(plan) == Say::MoveFailed)
            tell("VELMOR lost its sound: moving up to " + outputs[plan.climbTo].name + " failed (" +
                 failed + "), and " + playing.name + " did not play again; " + kComesBack);
        return;
    }
    // Said at its first cycle: the sound back, or moved to another output.
    const Back back = supervisor.installed(index, was);
    heldLine.clear();
    if (back != Back::Quiet)
        heldLine = std::string(back == Back::Again ? "VELMOR plays again through "
                                                   : "VELMOR now plays through ") +
                   through(outputs[index], *found);
    heldCaveat = found->startNotice();
    std::unique_ptr<Output> stalledLeft;
    std::shared_ptr<Renderer> stalledRendering;
    {
        const std::lock_guard lock(mutex);
        if (!stopping) {
            stalledLeft = std::move(stalledOutput);
            stalledRendering = std::move(stalledRenderer);
            install(std::move(found), index);
        }
    }
    if (found && !found->stop()) // closing meanwhile
        keepForGood(std::move(found), renderer);
    // Another output plays: the stalled one, which may call its renderer again whenever its
    // server goes on, stays for good.
    if (stalledLeft)
        keepForGood(std::move(stalledLeft), std::move(stalledRendering));
}

Look Synth::Core::lookAt() {
    Look look;
    look.phase = supervisor.phase();
    const Output* watched = look.phase == Phase::Stalled ? stalledOutput.get() : output.get();
    if (!watched)
        return look;
    look.alive = watched->alive();
    const auto now = Clock::now();
    if (const std::optional<std::uint64_t> cycles = watched->cycles()) {
        look.cycled = *cycles != lastCycles;
        if (look.cycled) {
            // The longest pause seen while it played: a slow machine (an emulated one) may
            // leave a few hundred milliseconds between cycles without its server stalling.
            if (look.phase == Phase::Playing)
                longestGap = std::max(longestGap, now - lastCycleAt);
            lastCycles = *cycles;
            lastCycleAt = now;
        }
        const std::chrono::milliseconds floor =
            outputs[choice].stall.count() > 0 ? outputs[choice].stall : watch.stall;
        look.stalled = now - lastCycleAt >= stallBound(look.phase, longestGap, floor);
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

} // namespace velmor::synth
