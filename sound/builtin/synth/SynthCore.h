// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/synth/Renderer.h"
#include "sound/builtin/synth/Supervision.h"
#include "sound/builtin/synth/Synth.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::synth {

// Told after every loss: "VELMOR lost its sound: <why>; <kComesBack>".
inline constexpr const char* kComesBack =
    "it plays again by itself when a JACK server, PipeWire or ALSA's default device answers";

// What the synthesizer, its sending thread and its supervisor share. The supervisor may
// outlive the Synth by a moment (see Synth::close), so it holds this too.
//
// Threads and locks: the sending thread (the window's) queues into the renderer of the output
// installed, under `mutex` for the pointer alone; the output's audio callback (libjack's,
// PipeWire's data thread, the ALSA writer) takes the queue lock-free and never takes `mutex`;
// the supervisor is the only one to open, start, stop and swap outputs, and holds `mutex` only
// to look at them and swap them, never across a call that waits on a server (those are bounded
// in themselves: ClientTurn.h, PipeWire's start); close() takes `mutex` to stop the supervisor
// and waits for it a moment. `noticeMutex` is held while a line is told, and by
// nothing else.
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
    bool supervised = false;      // the supervisor has ended
    std::unique_ptr<Output> kept; // one a stalled server keeps at close

    // Held while the notice is told, so that close() knows none is told after it.
    std::mutex noticeMutex;
    bool quiet = false;

    std::atomic<std::uint64_t> dropped{0};
    // Notes dropped as late, by every renderer made (Renderer::late).
    std::shared_ptr<std::atomic<std::uint64_t>> late =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    // The supervisor's thread's alone (open() sets it up before the thread starts).
    Supervisor supervisor;
    std::string heldLine;   // told at the first cycle of the output installed
    std::string heldCaveat; // its startNotice(), told after heldLine
    std::uint64_t lastCycles = 0;
    Clock::time_point lastCycleAt;
    Clock::duration longestGap{}; // between two looks that saw cycles, while playing
    // Under the lock: the output whose server stopped answering, out of the sending thread's
    // reach, and the renderer its callback may still call; back in place if it cycles again.
    std::unique_ptr<Output> stalledOutput;
    std::shared_ptr<Renderer> stalledRenderer;
    double stalledRate = 0;

    // Tells the notice `line`, unless closed.
    void tell(const std::string& line);
    // The renderer for an output at `rate`: the one kept, emptied and silenced, when its rate
    // matches; else a new one. Null, with the reason in `why`, when no engine can be made.
    std::shared_ptr<Renderer> rendererAt(double outputRate, std::string& why);
    // Opens, and starts, outputs[index]; null, with the reason in `why`, when it does not.
    // `engineFailed`: the output opened but no engine could be made for it.
    std::unique_ptr<Output> startOutput(std::size_t index, std::string& why, bool& engineFailed);
    // Makes `started` (outputs[index]) the output the sending thread plays through; with the
    // lock held.
    void install(std::unique_ptr<Output> started, std::size_t index);

    // The supervisor's thread: a look every Watch::poll, and what the Supervisor makes of it,
    // until close().
    void supervise();
    // What the supervisor sees of the output installed (or held, stalled); with the lock held.
    Look lookAt();
    // Carries out what the supervisor decided at a look at outputs[was] in phase `from`.
    void carryOut(const Plan& plan, Phase from, std::size_t was);
    // Starts watching the cycles of the output just installed; with the lock held.
    void noteInstalled();
    // Stops `left`, which no longer plays, counting its underruns.
    void retire(std::unique_ptr<Output> left);
    // The first output of `search` from `from` on that may be tried now and whose presence
    // check, if it has one, answers; outputs.size() when none.
    std::size_t firstAnswering(const Search& search, std::size_t from) const;
    // Starts the first output of `search` that answers, its index in `index`; null when none.
    std::unique_ptr<Output> searchFor(const Search& search, std::size_t& index);
};

} // namespace velmor::synth
