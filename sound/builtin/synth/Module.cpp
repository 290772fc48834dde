// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The module's one exported symbol: the table of sound/builtin/SynthModule.h over Synth.
#include "sound/builtin/SynthModule.h"

#include "sound/KeptForGood.h"
#include "sound/builtin/synth/RenderFile.h"
#include "sound/builtin/synth/Synth.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

struct VelmorSynth {
    std::unique_ptr<velmor::synth::Synth> synth;
};

namespace {

void copyReason(const std::string& reason, char* why, std::size_t whySize) {
    if (!why || whySize == 0)
        return;
    const std::size_t size = std::min(reason.size(), whySize - 1);
    std::memcpy(why, reason.data(), size);
    why[size] = '\0';
}

VelmorSynth* openSynth(const char* soundfont, VelmorSynthNotice notice, void* context, char* why,
                       std::size_t whySize) {
    std::string reason;
    try {
        if (!soundfont) {
            copyReason("no soundfont given", why, whySize);
            return nullptr;
        }
        if (auto synth = velmor::synth::Synth::open(soundfont, {notice, context}, reason))
            return new VelmorSynth{std::move(synth)};
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    copyReason(reason, why, whySize);
    return nullptr;
}

void sendMessage(VelmorSynth* synth, const std::uint8_t* bytes, std::size_t size) {
    if (synth)
        synth->synth->send(bytes, size);
}

void flushSynth(VelmorSynth* synth) {
    if (synth)
        synth->synth->flush();
}

void closeSynth(VelmorSynth* synth) {
    if (!synth)
        return;
    // A stalled sound server still holds the output: its threads may call into it, so it
    // stays, reachable from here, and the module with it (linked -z nodelete), until the
    // process ends.
    if (!synth->synth->close()) {
        velmor::keepForGood(std::unique_ptr<VelmorSynth>(synth));
        return;
    }
    delete synth;
}

const char* describeSynth(VelmorSynth* synth) {
    return synth ? synth->synth->describe() : "";
}

std::uint64_t synthUnderruns(VelmorSynth* synth) {
    return synth ? synth->synth->underruns() : 0;
}

std::uint64_t synthDropped(VelmorSynth* synth) {
    return synth ? synth->synth->dropped() : 0;
}

double renderFile(const char* midi, const char* soundfont, const char* audio, const char* type,
                  VelmorRenderProgress progress, void* context, char* why, std::size_t whySize) {
    std::string reason;
    double seconds = -1;
    try {
        if (!midi || !soundfont || !audio || !type) {
            copyReason("no file given", why, whySize);
            return -1;
        }
        velmor::synth::RenderJob job{midi, soundfont, audio, type, nullptr};
        if (progress)
            job.progress = [progress, context](double written, double played) {
                progress(context, written, played);
            };
        seconds = velmor::synth::renderMidiFile(job, reason);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    if (seconds < 0)
        copyReason(reason, why, whySize);
    return seconds;
}

constexpr VelmorSynthModule kModule{
    VELMOR_SYNTH_ABI, openSynth,      sendMessage,  flushSynth, closeSynth,
    describeSynth,    synthUnderruns, synthDropped, renderFile,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const VelmorSynthModule* velmor_synth_module() {
    return &kModule;
}
