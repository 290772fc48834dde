// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/synth/SynthEvent.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// FluidSynth's types, declared here so that its headers stay out of the outputs.
struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace velmor::synth {

// FluidSynth playing a General MIDI piano. Made before the sound starts; from then on only
// the output's audio callback calls play() and render(), so FluidSynth's own locking is off.
class Engine {
public:
    // A synthesizer at `sampleRate` Hz with `soundfont` read and a piano on every channel.
    // Null on failure, with the reason in `why`.
    static std::unique_ptr<Engine> create(const std::string& soundfont, double sampleRate,
                                          std::string& why);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Applies a note-on, note-off, control change or pitch bend; ignores anything else.
    void play(const SynthEvent& event);
    // Stops every sound at once: sustain released, All Sound Off and All Notes Off on every
    // channel, as a reset sends them.
    void silence();
    // Renders `frames` frames into two channels, each sample `stride` floats after the one
    // before it (1 for separate buffers, 2 for interleaved stereo in one buffer).
    void render(std::uint32_t frames, float* left, float* right, int stride);
    // FluidSynth computes this many frames at a time (64); what play() changes takes effect
    // where the next of them begins.
    std::uint32_t blockFrames() const { return blockFrames_; }

private:
    Engine() = default;

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    std::uint32_t blockFrames_ = 64;
    // Channels given All Sound Off and no note-on since (see play()).
    std::array<bool, 16> soundedOff_{};
};

} // namespace velmor::synth
