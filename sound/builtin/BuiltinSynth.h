// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiBackend.h"
#include "sound/builtin/SynthModule.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

// The entry the output list gains when the system lists no synthesizer.
inline constexpr const char* kBuiltinSynthName = "VELMOR built-in synthesizer";

// Receives a line for the user (on the terminal, and as a desktop notification); called on
// any thread.
using WarningSink = std::function<void(const std::string&)>;

// Where the built-in synthesizer is and what it plays.
struct BuiltinSynthSettings {
    std::string soundfont;  // a file soundfontProblem() accepts
    std::string modulePath; // velmor-synth.so
};

// The module beside the running binary, else where the package installs it; empty when
// neither is there.
std::string findSynthModule();

// The module's table, loaded from `path` (and never unloaded); null when it does not load or
// is of another version, with the phrase in `why` ("its synthesizer module did not load (...)").
const VelmorSynthModule* loadSynthModule(const std::string& path, std::string& why);

// What keeps the built-in synthesizer from sounding here, every part of it: `why` in words
// joined by "and" (its module is missing, no soundfont can be played, no audio output
// answers), `fix` what to do ("...; or start a synthesizer (FluidSynth, Qsynth), then VELMOR
// again"). Loads nothing; takes a few milliseconds (it opens and closes what it asks).
// `jackAnswered`: a JACK server has just answered the caller, so it is not asked again.
struct BuiltinSynthTrouble {
    std::string why;
    std::string fix;
};
std::optional<BuiltinSynthTrouble> builtinSynthTrouble(const BuiltinSynthSettings& settings,
                                                       bool jackAnswered = false);

// The same as one phrase, "<why>; <what to do>"; nullopt when it can sound: the module and the
// soundfont are there and an audio output answers (a JACK server, the session's PipeWire, or
// ALSA's default device).
std::optional<std::string> builtinSynthProblem(const BuiltinSynthSettings& settings,
                                               bool jackAnswered = false);

// The sound system the built-in synthesizer would play through: the first that answers in
// the module's order, JACK, then PipeWire, then ALSA's default device.
enum class SynthAudio { None, Jack, PipeWire, AlsaDefault };
SynthAudio builtinSynthAudio(bool jackAnswered = false);

// The built-in synthesizer as an output port. Opening it returns at once: the module is
// loaded, and the synthesizer made, on a thread of its own, once startLoading() is called or
// the first message is sent. Messages sent before it is ready are kept, and those of the last
// second played as soon as it is; when it cannot start, `warn` is told why and messages are
// lost. Closing it prints on stderr how many messages never reached the synthesizer, when any
// did not: "VELMOR dropped N notes on the way to its synthesizer".
class BuiltinSynthOutput : public MidiBackend {
public:
    // Lets the loading begin (the window has shown its first frame). Idempotent.
    virtual void startLoading() = 0;
};

std::unique_ptr<BuiltinSynthOutput> openBuiltinSynth(BuiltinSynthSettings settings,
                                                     WarningSink warn);

} // namespace velmor
