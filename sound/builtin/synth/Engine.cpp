// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Engine.h"

#include "sound/builtin/synth/FluidSetup.h"

#include <algorithm>
#include <string>

namespace velmor::synth {

namespace {

constexpr int kSustain = 64;
constexpr int kDrumChannel = 9; // channel 10, counted from 0
constexpr int kDrumBank = 128;  // where a SoundFont keeps its drum kits
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;

} // namespace

std::unique_ptr<Engine> Engine::create(const std::string& soundfont, double sampleRate,
                                       std::string& why) {
    FluidErrors errors;
    std::unique_ptr<Engine> engine(new Engine);
    engine->settings_ = new_fluid_settings();
    if (!engine->settings_) {
        why = "FluidSynth could not be set up";
        return nullptr;
    }
    if (!applySoundSettings(engine->settings_, sampleRate)) {
        why = "FluidSynth refused its settings";
        return nullptr;
    }

    engine->synth_ = new_fluid_synth(engine->settings_);
    if (!engine->synth_) {
        why = "FluidSynth could not be started";
        return nullptr;
    }
    engine->blockFrames_ =
        static_cast<std::uint32_t>(std::max(fluid_synth_get_internal_bufsize(engine->synth_), 1));
    // Channel 10 is the drum kit, as General MIDI has it: a MIDI keyboard's drum pads play
    // there. The rest play the General MIDI piano.
    fluid_synth_set_channel_type(engine->synth_, kDrumChannel, CHANNEL_TYPE_DRUM);
    const int id = loadSoundfont(engine->synth_, soundfont, errors, why);
    if (id == FLUID_FAILED)
        return nullptr;
    for (int channel = 0; channel < fluid_synth_count_midi_channels(engine->synth_); ++channel) {
        if (channel == kDrumChannel &&
            fluid_synth_program_select(engine->synth_, channel, id, kDrumBank, 0) == FLUID_OK)
            continue;
        // A soundfont without a drum kit plays the piano on channel 10 as well.
        if (channel == kDrumChannel)
            fluid_synth_set_channel_type(engine->synth_, kDrumChannel, CHANNEL_TYPE_MELODIC);
        if (fluid_synth_program_select(engine->synth_, channel, id, 0, 0) != FLUID_OK) {
            why = soundfont + " has no General MIDI piano (bank 0, program 0)";
            return nullptr;
        }
    }
    return engine;
}

Engine::~Engine() {
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

void Engine::play(const SynthEvent& event) {
    if (event.size == 0)
        return;
    const int status = event.bytes[0] & 0xF0;
    const int channel = event.bytes[0] & 0x0F;
    const int data1 = event.size > 1 ? event.bytes[1] & 0x7F : 0;
    const int data2 = event.size > 2 ? event.bytes[2] & 0x7F : 0;
    bool releases = false; // whether the message releases notes
    switch (status) {
    case 0x90:
        if (event.size == 3) {
            fluid_synth_noteon(synth_, channel, data1, data2); // velocity 0 is a note-off
            soundedOff_[channel] = soundedOff_[channel] && data2 == 0;
            releases = data2 == 0;
        }
        break;
    case 0x80:
        if (event.size == 3) {
            fluid_synth_noteoff(synth_, channel, data1);
            releases = true;
        }
        break;
    case 0xB0:
        // Bank select would only take effect with a program change, ignored below.
        if (event.size == 3 && data1 != 0 && data1 != 32) {
            fluid_synth_cc(synth_, channel, data1, data2);
            if (data1 == kAllSoundOff)
                soundedOff_[channel] = true;
            releases = data1 == kAllNotesOff || (data1 == kSustain && data2 < 64);
        }
        break;
    case 0xE0:
        if (event.size == 3)
            fluid_synth_pitch_bend(synth_, channel, data1 | (data2 << 7));
        break;
    default:
        // Program changes among them: selecting another preset reads its samples from disk,
        // which the audio callback must not wait for.
        break;
    }
    // FluidSynth stops a voice at the next rendered block; a release that reaches it before
    // then starts its release phase over, and the note sounds again. So on a channel given
    // All Sound Off and no note since, every release is followed by another All Sound Off
    // (which has nothing else to stop there).
    if (releases && soundedOff_[channel])
        fluid_synth_all_sounds_off(synth_, channel);
}

void Engine::silence() {
    for (std::uint8_t channel = 0; channel < soundedOff_.size(); ++channel)
        for (const int controller : {kSustain, kAllSoundOff, kAllNotesOff}) {
            SynthEvent event;
            event.size = 3;
            event.bytes[0] = static_cast<std::uint8_t>(0xB0 | channel);
            event.bytes[1] = static_cast<std::uint8_t>(controller);
            play(event);
        }
}

void Engine::render(std::uint32_t frames, float* left, float* right, int stride) {
    fluid_synth_write_float(synth_, static_cast<int>(frames), left, 0, stride, right, 0, stride);
}

} // namespace velmor::synth
