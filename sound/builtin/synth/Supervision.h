// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace velmor::synth {

// The supervisor's state and what it does at each look, as a pure function: what it sees of
// the output installed goes in, the next state, the action and the line to tell come out.
// The supervisor's thread (Synth.cpp) gathers the look and carries the step out; the sending
// thread only reads which output is installed, under the lock held to swap it, which is never
// held across an open, a start or a stop.
enum class Phase {
    Lost,     // no output installed; one is looked for
    Starting, // installed, its first cycle not yet seen; what it says waits for that cycle
    Playing,  // installed and cycling
    Stalled,  // installed and alive, but no cycle for Watch::stall: the server does not answer
};

// What the supervisor sees of the installed output at one look.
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
    Climb,  // stop the installed output and start the higher one (Synth.cpp says how)
};

enum class Say {
    Nothing,
    Lost,    // "VELMOR lost its sound: <why the output went>; ..."
    Stalled, // "VELMOR lost its sound: <its server stopped answering>; ..."
    Held,    // the line held since the output was installed ("plays again", "now plays")
};

struct Step {
    Phase phase;
    Action action;
    Say say = Say::Nothing;
    bool operator==(const Step&) const = default;
};

Step decide(const Look& look);

} // namespace velmor::synth
