// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/BuiltinSynth.h"

#include "sound/builtin/BuiltinSynthLoading.h"
#include "sound/builtin/SoundServers.h"
#include "sound/builtin/Soundfont.h"
#include "sound/builtin/SynthModule.h"
#include "sound/jack/ClientTurn.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <boost/circular_buffer.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#ifndef VELMOR_SYNTH_DIR_FROM_BIN
#define VELMOR_SYNTH_DIR_FROM_BIN "../lib/velmor"
#endif

namespace velmor {

namespace {

constexpr const char* kTryASynth = "start a synthesizer (FluidSynth, Qsynth), then VELMOR again";

using Clock = std::chrono::steady_clock;

// Messages sent before the synthesizer is ready wait here, the newest kMaxPending of them; an
// accompaniment at 1 ms steps fills a second of loading with a thousand. When it is ready,
// the last kReplayAge of them (up to the newest, however long ago that was: a key pressed as
// the window shows sounds, also after a slow start) play, at once and in order; what came
// before would only pile up on them. At most kMaxReplay of them, the newest: half the
// synthesizer's own queue (4096, see sound/builtin/synth/Renderer.h), which its audio
// callback drains 256 a period, so that what is played next still finds room. The rest are
// dropped, and counted.
constexpr std::size_t kMaxPending = 4096;
constexpr auto kReplayAge = std::chrono::seconds(1);
constexpr std::size_t kMaxReplay = 2048;

bool jackServerAnswers() {
    // Only a server listening on its socket is asked: opening a client takes far longer.
    if (!sound::jackServerListens())
        return false;
    jack_client_t* client = openClient();
    if (!client)
        return false;
    closeClient(client);
    return true;
}

// A JACK server that listens but did not answer an open in time: the synthesizer's module
// plays through it once it answers (through PipeWire or ALSA's default device meanwhile).
bool jackServerHangs() {
    return serverHangs() && sound::jackServerListens();
}

bool alsaDefaultOpens() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

struct Message {
    MidiMessage message;
    Clock::time_point sent;
};

// What the output and its loading thread share. The mutex is the window's and the loader's
// only: the module's audio callback never sees it.
struct LoadState {
    std::mutex mutex;
    LoadPhase phase = LoadPhase::Waiting;
    boost::circular_buffer<Message> pending{kMaxPending};
    // Messages sent while loading that never reached the synthesizer (see kMaxReplay).
    std::uint64_t dropped = 0;
    const VelmorSynthModule* module = nullptr;
    VelmorSynth* synth = nullptr;

    // Moves the phase on for `event` (see loadStep), and says what to do. With the mutex held.
    LoadAction on(LoadEvent event) {
        const LoadStep step = loadStep(phase, event);
        phase = step.phase;
        return step.action;
    }

    // Hands what was sent while loading to the synthesizer, now ready. With the mutex held.
    void replayPending() {
        if (pending.empty())
            return;
        const auto since = pending.back().sent - kReplayAge;
        const auto recent =
            std::find_if(pending.begin(), pending.end(),
                         [&](const Message& message) { return message.sent >= since; });
        const auto first =
            pending.end() - std::min<std::ptrdiff_t>(pending.end() - recent, kMaxReplay);
        dropped += static_cast<std::uint64_t>(first - pending.begin());
        for (auto kept = first; kept != pending.end(); ++kept)
            module->send(synth, kept->message.bytes().data(), kept->message.size);
        pending.clear();
    }
    // Told the synthesizer's lines about the sound lost and back; lives until it is closed.
    WarningSink warn;
};

// VelmorSynthNotice, with the LoadState as its context.
void tellWarning(void* context, const char* line) {
    if (const WarningSink& warn = static_cast<LoadState*>(context)->warn)
        warn(line);
}

std::string loadFailure(const std::string& why) {
    return "VELMOR will have no sound: " + why + "; " + kTryASynth;
}

// Loads the module and makes the synthesizer; runs on a thread of its own.
void load(std::shared_ptr<LoadState> state, BuiltinSynthSettings settings, WarningSink warn) {
    VelmorSynth* synth = nullptr;
    std::string why;
    const VelmorSynthModule* module = loadSynthModule(settings.modulePath, why);
    if (module) {
        std::array<char, 512> reason{};
        synth = module->open(settings.soundfont.c_str(), tellWarning, state.get(), reason.data(),
                             reason.size());
        if (!synth)
            why = reason[0] ? reason.data() : "its synthesizer did not start";
    }

    std::unique_lock lock(state->mutex);
    switch (state->on(synth ? LoadEvent::Loaded : LoadEvent::Failed)) {
    case LoadAction::Replay:
        state->module = module;
        state->synth = synth;
        state->replayPending();
        return;
    case LoadAction::Fail:
        state->pending.clear();
        lock.unlock();
        if (warn)
            warn(loadFailure(why));
        return;
    case LoadAction::Abandon:
        lock.unlock();
        module->close(synth);
        return;
    default:
        return;
    }
}

class BuiltinSynth final : public BuiltinSynthOutput {
public:
    BuiltinSynth(BuiltinSynthSettings settings, WarningSink warn)
        : settings_(std::move(settings)), warn_(std::move(warn)),
          state_(std::make_shared<LoadState>()) {
        state_->warn = warn_;
    }

    BuiltinSynth(const BuiltinSynth&) = delete;
    BuiltinSynth& operator=(const BuiltinSynth&) = delete;

    ~BuiltinSynth() override {
        const VelmorSynthModule* module = nullptr;
        VelmorSynth* synth = nullptr;
        std::uint64_t dropped = 0;
        {
            const std::lock_guard lock(state_->mutex);
            module = std::exchange(state_->module, nullptr);
            synth = std::exchange(state_->synth, nullptr);
            state_->pending.clear();
            dropped = state_->dropped;
            // A loading still under way closes what it makes itself.
            state_->on(LoadEvent::Close);
        }
        if (synth) {
            dropped += module->dropped(synth);
            module->close(synth);
        }
        // For the user and the benchmark, on the terminal alone: a notification would be
        // more than it deserves.
        if (dropped > 0)
            std::fprintf(stderr, "VELMOR dropped %llu notes on the way to its synthesizer\n",
                         static_cast<unsigned long long>(dropped));
    }

    void startLoading() override {
        const std::lock_guard lock(state_->mutex);
        if (state_->on(LoadEvent::Start) == LoadAction::Begin)
            begin();
    }

    void send(const MidiMessage& message) override {
        if (message.size == 0 || message.size > 3)
            return;
        const std::lock_guard lock(state_->mutex);
        const LoadAction action = state_->on(LoadEvent::Send);
        if (action == LoadAction::Play)
            state_->module->send(state_->synth, message.bytes().data(), message.size);
        if (action == LoadAction::BeginAndKeep)
            begin();
        if (action == LoadAction::BeginAndKeep || action == LoadAction::Keep) {
            if (state_->pending.full())
                ++state_->dropped; // the oldest, which push_back overwrites
            state_->pending.push_back({message, Clock::now()});
        }
    }

    void flush() override {
        const VelmorSynthModule* module = nullptr;
        VelmorSynth* synth = nullptr;
        {
            const std::lock_guard lock(state_->mutex);
            module = state_->module;
            synth = state_->synth;
        }
        // Still loading: nothing has sounded, so nothing is waited for.
        if (synth)
            module->flush(synth);
    }

private:
    // With the mutex held.
    void begin() { std::thread(load, state_, settings_, warn_).detach(); }

    const BuiltinSynthSettings settings_;
    const WarningSink warn_;
    const std::shared_ptr<LoadState> state_;
};

} // namespace

const VelmorSynthModule* loadSynthModule(const std::string& path, std::string& why) {
    // Never unloaded: the module's threads may outlive a close by a moment.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        why = "its synthesizer module did not load (" + std::string(error ? error : "") + ")";
        return nullptr;
    }
    using Entry = const VelmorSynthModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, VELMOR_SYNTH_ENTRY));
    const VelmorSynthModule* module = entry ? entry() : nullptr;
    if (!module || module->abi != VELMOR_SYNTH_ABI) {
        why = "its synthesizer module " + path + " is of another version";
        return nullptr;
    }
    return module;
}

std::string findSynthModule() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const std::filesystem::path dir = self.parent_path();
    for (const std::filesystem::path& candidate :
         {dir / VELMOR_SYNTH_FILE, dir / VELMOR_SYNTH_DIR_FROM_BIN / VELMOR_SYNTH_FILE}) {
        if (::access(candidate.c_str(), R_OK) == 0)
            return candidate.lexically_normal().string();
    }
    return {};
}

std::optional<BuiltinSynthTrouble> builtinSynthTrouble(const BuiltinSynthSettings& settings,
                                                       bool jackAnswered) {
    std::vector<std::string> why;
    std::vector<std::string> fixes;
    if (settings.modulePath.empty() || ::access(settings.modulePath.c_str(), R_OK) != 0) {
        why.push_back(std::string("its synthesizer module ") + VELMOR_SYNTH_FILE + " is missing");
        fixes.emplace_back("reinstall VELMOR");
    }
    std::optional<std::string> soundfont;
    if (settings.soundfont.empty())
        soundfont = std::string("no General MIDI soundfont is installed (") +
                    std::string(kDefaultSoundfonts[0]) + ")";
    else
        soundfont = soundfontProblem(settings.soundfont);
    if (soundfont) {
        why.push_back(*soundfont);
        fixes.emplace_back("install the package fluid-soundfont-gm");
    }
    // Whether any answers, the cheapest question first; which one plays is the module's choice.
    // The session's PipeWire counts even while it does not accept (killed, restarting): the
    // module waits for it and plays once it does.
    if (!jackAnswered && !sound::pipeWireListens() && !sound::pipeWireIsSessions() &&
        !jackServerHangs() && !jackServerAnswers() && !alsaDefaultOpens()) {
        why.emplace_back("no audio output answers (no JACK server, no PipeWire socket, and ALSA's "
                         "default device does not open)");
        fixes.emplace_back("start the desktop's sound server");
    }
    if (why.empty())
        return std::nullopt;
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        return text;
    };
    return BuiltinSynthTrouble{joined(why), joined(fixes) + ", or " + kTryASynth};
}

std::optional<std::string> builtinSynthProblem(const BuiltinSynthSettings& settings,
                                               bool jackAnswered) {
    const auto trouble = builtinSynthTrouble(settings, jackAnswered);
    if (!trouble)
        return std::nullopt;
    return trouble->why + "; " + trouble->fix;
}

SynthAudio builtinSynthAudio(bool jackAnswered) {
    if (jackAnswered || jackServerAnswers())
        return SynthAudio::Jack;
    const bool jackHangs = jackServerHangs();
    if (sound::pipeWireListens())
        return SynthAudio::PipeWire;
    if (alsaDefaultOpens())
        return SynthAudio::AlsaDefault;
    // Down or not answering for now: the module waits for it.
    if (jackHangs)
        return SynthAudio::Jack;
    if (sound::pipeWireIsSessions())
        return SynthAudio::PipeWire;
    return SynthAudio::None;
}

std::unique_ptr<BuiltinSynthOutput> openBuiltinSynth(BuiltinSynthSettings settings,
                                                     WarningSink warn) {
    return std::make_unique<BuiltinSynth>(std::move(settings), std::move(warn));
}

} // namespace velmor
