// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/SynthModule.h"
#include "sound/builtin/synth/Output.h"
#include "sound/builtin/synth/Supervision.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::synth {

// Where the lines about the sound lost and back go (see VelmorSynthNotice).
struct Notice {
    VelmorSynthNotice tell = nullptr;
    void* context = nullptr;
    void operator()(const std::string& line) const {
        if (tell)
            tell(context, line.c_str());
    }
};

// One kind of audio output the synthesizer can play through.
struct OutputChoice {
    // For the line "VELMOR plays again through <name> (...)": "JACK".
    std::string name;
    // Why the sound was lost when the output does not say (Output::lostReason).
    std::string lost;
    // Opens it, silent; null, with the reason in `why`, when it does not answer.
    std::function<std::unique_ptr<Output>(std::string& why)> open;
    // Cheap (a socket's presence): whether its server is there to open. Empty: there is no
    // such check, and looking for it again means opening it, which is done at a modest rate.
    std::function<bool()> present;
    // Whether its server is expected even while it does not answer: the session's sound
    // server, restarting, has left its socket. Empty: never. At start, an output expected
    // but not answering keeps the outputs without a presence check waiting, as after a loss.
    std::function<bool()> expected;
    // Why the sound was lost when its callbacks stop (Watch::stall) while it lives: "the JACK
    // server stopped answering". Empty: "<name> stopped answering".
    std::string stalled;
    // How long it may run no cycle before it stalls; 0: Watch::stall.
    std::chrono::milliseconds stall{0};
};

// JACK, the session's PipeWire, ALSA's "default" device: in the order they are tried.
std::vector<OutputChoice> desktopOutputs();

// The built-in synthesizer: FluidSynth on the first audio output that opens, the queue from
// the sending thread to its audio callback, and a supervisor that, when the output goes,
// looks for one again in the same order and plays on through it (the same engine when the
// rate matches), telling the notice once of the loss and once of the return. While it plays
// through an output ranked below one whose presence check answers, it moves up to that one.
class Synth {
public:
    // Tries the outputs in order (desktopOutputs() by default); null, with the reason in
    // `why`, when the soundfont is unusable. When no output opens, the synthesizer waits for
    // one (the notice is told of the loss), and makes its engine at the rate of the first.
    static std::unique_ptr<Synth> open(const std::string& soundfont, Notice notice,
                                       std::string& why);
    static std::unique_ptr<Synth> open(const std::string& soundfont, Notice notice,
                                       std::string& why, std::vector<OutputChoice> outputs,
                                       Watch watch);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Sending thread. Queues one complete message, or drops it when it is malformed, when
    // the queue is full or when no output plays. Takes only the lock the supervisor holds
    // for swapping the output.
    void send(const std::uint8_t* bytes, std::size_t size);
    // Returns once everything sent has been rendered and handed to the sound server, the
    // output has gone, its callbacks have stopped (kFlushStall), or a second has passed; at
    // once while no output plays, and while the callbacks have not run since the last flush
    // found them stopped.
    void flush();
    // Stops the supervisor and the output. False when a stalled server keeps the output:
    // then this object must stay alive for good (see Output::stop).
    bool close();
    // The output's description (Output::describe), "none" while no output plays.
    const char* describe();
    std::uint64_t underruns() const;
    // Messages dropped as the queue was full, and notes dropped as late.
    std::uint64_t dropped() const;
    // Whether an output plays now.
    bool playing() const;

    struct Core;

private:
    explicit Synth(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    std::shared_ptr<Core> core_;
    std::thread supervisor_;
    std::string description_;
    bool closed_ = false;
    // The sending thread's: the output (its generation) and its cycle count when a flush
    // last found its callbacks stopped.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> stalledFlush_;
};

} // namespace velmor::synth
