// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace velmor::synth {

using Clock = std::chrono::steady_clock;

// How often the supervisor looks at the output, and at most how often it opens one that
// failed to open or has no presence check.
struct Watch {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds retry{500};
    // After an output with a presence check (a sound server) is lost, or at start while one
    // is expected but does not answer, how long only such outputs are tried: a server restarting
    // after a crash (systemd starts it again at once, its session manager takes seconds more on a
    // slow machine) finds the sound card free, not held by ALSA's default device. 10 s covers that;
    // past it, a server that does not come back leaves the user waiting no longer for the plain
    // device.
    std::chrono::milliseconds serverGrace{10000};
    // At most how often the supervisor moves up to an output ranked higher whose presence
    // check answers but which then failed to start: each try stops the one playing.
    std::chrono::milliseconds climbRetry{5000};
    // How long an output that counts its cycles (Output::cycles) may run none before its
    // server counts as not answering: the loss is told, and the others are looked for,
    // leaving it open (a close would wait for the server too). Half a second is some twenty
    // JACK periods of 1024 frames, and three times PipeWire's largest usual quantum.
    std::chrono::milliseconds stall{500};
};

// The supervisor's state and what it does at each look, as a pure function: what it sees of
// the output installed goes in, the next state, the action and the line to tell come out.
// The Supervisor below keeps the state and decides the rest (which output to try, and when);
// the supervisor's thread (SynthCore.cpp) gathers the look and carries the step out; the
// sending thread only reads which output is installed, under the lock held to swap it, which
// is never held across an open, a start or a stop.
enum class Phase {
    Lost,     // no output installed; one is looked for
    Starting, // installed, its first cycle not yet seen; what it says waits for that cycle
    Playing,  // installed and cycling
    Stalled,  // installed and alive, but no cycle for Watch::stall: the server does not answer
};

// What the supervisor sees of the installed output at one look; its phase and toldLost are the
// Supervisor's own (Supervisor::look fills them in).
struct Look {
    Phase phase = Phase::Lost;
    bool alive = false;    // its server has not gone (Output::alive)
    bool cycled = false;   // its callback ran since the last look
    bool stalled = false;  // it ran none for Watch::stall (or none at all since it started)
    bool higher = false;   // an output ranked above it answers its presence check now
    bool toldLost = false; // the last line told was a loss (or no output played at open)
};

enum class Action {
    Wait,   // nothing to do until the next look
    Search, // look for an output, in order (Phase::Lost)
    Drop,   // stop the installed output (gone, or never cycled), then search
    Hold,   // leave the stalled output installed, and search the others
    Climb,  // stop the installed output and start the higher one, else search
};

enum class Say {
    Nothing,
    Lost,       // "VELMOR lost its sound: <why the output went>; ..."
    Stalled,    // "VELMOR lost its sound: <its server stopped answering>; ..."
    Held,       // the line held since the output was installed ("plays again", "now plays")
    MoveFailed, // "VELMOR lost its sound: moving up to <it> failed (...), and ..."
};

struct Step {
    Phase phase;
    Action action;
    Say say = Say::Nothing;
    bool operator==(const Step&) const = default;
};

Step decide(const Look& look);

// How long an output that counts its cycles may run none before it stalls: `floor` (Watch::stall
// or its choice's own), or some of the longest pauses it had while playing, whichever is longer
// but within a bound; before its first cycle, at least the time a loaded server takes to add it.
Clock::duration stallBound(Phase phase, Clock::duration longestGap, Clock::duration floor);

// Which outputs a search tries, in order: outputs[i] for i < below, none but servers (those
// with a presence check) when serversOnly, never outputs[skip].
struct Search {
    bool serversOnly = false;
    std::size_t skip = 0;
    std::size_t below = 0;
    bool operator==(const Search&) const = default;
};

// What the thread does after one look: the step, the output moved up to (Action::Climb), and
// the search that follows (every action but Action::Wait; after a climb, only when it failed).
struct Plan {
    Step step;
    std::size_t climbTo;
    Search search;
};

// The line held for the output installed, told at its first cycle.
enum class Back {
    Quiet, // the same output as before, after a stall or a failed start: nothing to tell
    Again, // "VELMOR plays again through <it>": the sound was lost
    Now,   // "VELMOR now plays through <it>": another output, the sound never lost
};

// The supervisor as a value: its phase, whether the last line told a loss, and when each
// output may be tried again. Every decision of the supervisor's thread is one of its calls,
// which take the time as an argument; the thread opens, starts, stops and tells.
class Supervisor {
public:
    Supervisor() = default;
    // `servers`: per output in order, whether it has a presence check (a sound server).
    Supervisor(std::vector<bool> servers, Watch watch);

    Phase phase() const { return phase_; }

    // At open, in order: whether outputs[index] is tried (not while a server is awaited and
    // it has none), and that it did not open; `expected`: its server is expected though it
    // did not answer (OutputChoice::expected). The first such server is awaited.
    bool triesAtOpen(std::size_t index) const;
    void failedAtOpen(std::size_t index, bool expected);
    // The server awaited at open; servers.size() when none.
    std::size_t awaited() const { return awaited_; }
    // The open ends, with an output installed or without; for Watch::serverGrace, an awaited
    // server is awaited from `now`.
    void opened(bool installed, Clock::time_point now);

    // Whether this look asks the outputs above outputs[playing] for their presence, and which
    // of them: the first of `climbSearch` that answers is the one moved up to.
    bool asksAbove(const Look& look) const;
    Search climbSearch(std::size_t playing) const;

    // One look at outputs[playing] (or the one held, stalled); `above`: the output above it
    // that answers (asksAbove), servers.size() when none. The look's phase and toldLost are
    // this value's own.
    Plan look(Look look, std::size_t playing, std::size_t above, Clock::time_point now);
    // The first output from `from` on that `search` tries now; servers.size() when none. A
    // server is tried only when its presence check answers, which the caller asks.
    std::size_t nextToTry(const Search& search, std::size_t from, Clock::time_point now) const;
    // outputs[index], tried at `now` in a search, started or not.
    void tried(std::size_t index, bool started, Clock::time_point now);
    // The move up to plan.climbTo started or not, at `now`.
    void climbed(const Plan& plan, bool started, Clock::time_point now);
    // outputs[index] installed after the plan, in place of outputs[playing]: what its first
    // cycle tells.
    Back installed(std::size_t index, std::size_t playing);
    // The plan's search found none: after a failed move up, the sound is lost.
    Say noneFound(const Plan& plan);

private:
    std::vector<bool> servers_;
    Watch watch_;
    Phase phase_ = Phase::Lost;
    bool toldLost_ = false;
    std::size_t awaited_ = 0;
    Clock::time_point serversOnlyUntil_{};
    std::vector<Clock::time_point> notBefore_;
    // Per output, how long after a failed move up to it the next waits; doubled each time, so
    // that a server that answers but cannot play does not cut the sound off again and again.
    std::vector<std::chrono::milliseconds> climbWait_;
};

} // namespace velmor::synth
