// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::synth {

class Renderer;

// One way to the sound server. Made open but silent (its rate known, its callback not yet
// running), then started with the renderer it calls from its audio callback.
class Output {
public:
    virtual ~Output() = default;

    // The rate the synthesizer renders at, in Hz.
    virtual double sampleRate() const = 0;
    // Starts the sound: from now on the audio callback renders through `renderer`, which
    // must outlive stop(). False, with the reason in `why`, when it cannot.
    virtual bool start(Renderer& renderer, std::string& why) = 0;
    // Once started: a line for the user about how it plays, e.g. that nothing connects it to
    // a sound card; empty when all is well.
    virtual std::string startNotice() const { return {}; }
    // Sending thread: the stamp of a message sent now (see SynthEvent::stamp).
    virtual std::uint32_t stamp() const { return 0; }
    // False once the sound server has gone (it stopped, dropped the client, the device went):
    // nothing sent can be heard any more, and the synthesizer looks for an output again.
    virtual bool alive() const = 0;
    // Once alive() is false: why, as a phrase for "VELMOR lost its sound: <why>", e.g. "the
    // JACK server stopped". Empty: the output's usual phrase (see Synth's OutputChoice).
    virtual std::string lostReason() const { return {}; }
    // Stops the audio callback and leaves the sound server, within a bounded time. False when
    // a stalled server keeps hold of it: then its threads may still call into this object and
    // the renderer, which must stay alive for good.
    virtual bool stop() = 0;
    // What the output was given, e.g. "jack 256 frames x 2 @ 48000 Hz".
    virtual std::string describe() const = 0;
    // Underruns (xruns) seen since start.
    virtual std::uint64_t underruns() const = 0;
    // Audio callbacks run (or periods written) since start, for the supervisor to see that
    // the server still answers; nullopt where the output does not count them (taken as
    // running).
    virtual std::optional<std::uint64_t> cycles() const { return std::nullopt; }
};

} // namespace velmor::synth
