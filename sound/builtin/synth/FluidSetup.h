// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the built-in synthesizer's sound is made of, shared by the engine that plays and the
// render to a file: FluidSynth's settings, the soundfont read with its errors kept.

#include <fluidsynth.h>

#include <memory>
#include <mutex>
#include <string>

namespace velmor::synth {

// The built-in's sound at `sampleRate` Hz: its gain, no reverb or chorus, samples read as the
// presets need them, no threads of FluidSynth's own, no locking inside it (one thread calls
// it). False when FluidSynth refuses one of them.
bool applySoundSettings(fluid_settings_t* settings, double sampleRate);

// While one lives, FluidSynth's errors on the thread that made it are kept (the last of
// them) and its other messages are dropped; one thread at a time makes one. FluidSynth may
// report an error on another thread too (an audio thread); that one is dropped, allocating
// nothing.
class FluidErrors {
public:
    FluidErrors();
    ~FluidErrors();
    FluidErrors(const FluidErrors&) = delete;
    FluidErrors& operator=(const FluidErrors&) = delete;

    // Forgets the errors kept so far.
    void clear();
    // The last error since it was made or cleared; empty when there was none.
    std::string last() const;

private:
    std::unique_lock<std::mutex> lock_;
};

// Reads `soundfont` into `synth`, its samples loaded as the presets need them: its id, or
// FLUID_FAILED with why in `why` ("FluidSynth could not read /x.sf2: ..."). With a
// FluidErrors alive.
int loadSoundfont(fluid_synth_t* synth, const std::string& soundfont, FluidErrors& errors,
                  std::string& why);

// FluidSynth's settings and synthesizer, deleted in order.
struct FluidSettingsDeleter {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
struct FluidSynthDeleter {
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};
using FluidSettings = std::unique_ptr<fluid_settings_t, FluidSettingsDeleter>;
using FluidSynth = std::unique_ptr<fluid_synth_t, FluidSynthDeleter>;

} // namespace velmor::synth
