// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Engine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace velmor::synth {

namespace {

// Full-velocity notes overlap in the accompaniment: half of FluidSynth's default of 0.2 x 5
// keeps a chord of them clear of clipping.
constexpr double kGain = 0.5;

struct IntSetting {
    const char* name;
    int value;
};
constexpr IntSetting kIntSettings[] = {
    // Samples are read when a preset is selected, not all of them at load: the piano's
    // instead of the whole General MIDI set (some 42 MB instead of 141.5 MB).
    {"synth.dynamic-sample-loading", 1},
    // Only the audio callback calls the synthesizer once the sound runs.
    {"synth.threadsafe-api", 0},
    // No reverb or chorus: All Sound Off then leaves true silence at once, not a fading
    // tail, and a small period has less to compute.
    {"synth.reverb.active", 0},
    {"synth.chorus.active", 0},
    // Rendering in the output's callback, never on threads of FluidSynth's own.
    {"synth.cpu-cores", 1},
};

constexpr int kSustain = 64;
constexpr int kDrumChannel = 9; // channel 10, counted from 0
constexpr int kDrumBank = 128;  // where a SoundFont keeps its drum kits
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;

// FluidSynth prints its errors; they are kept instead, so that the last one can say why a
// soundfont was refused. Only create() reads soundfonts, one at a time, and reads the error:
// only the errors of the thread in it are kept. FluidSynth may report one on an audio thread
// too; that one is dropped, allocating nothing and leaving the buffer to the reader.
std::mutex logMutex;
std::array<char, 256> lastError{};
std::atomic<std::thread::id> errorReader{};

void keepError(int, const char* message, void*) {
    if (errorReader.load(std::memory_order_acquire) != std::this_thread::get_id())
        return;
    const std::size_t size = message ? ::strnlen(message, lastError.size() - 1) : 0;
    std::memcpy(lastError.data(), message ? message : "", size);
    lastError[size] = '\0';
}

void quietLog(int, const char*, void*) {}

void captureLog() {
    static const bool captured = [] {
        fluid_set_log_function(FLUID_PANIC, keepError, nullptr);
        fluid_set_log_function(FLUID_ERR, keepError, nullptr);
        fluid_set_log_function(FLUID_WARN, quietLog, nullptr);
        fluid_set_log_function(FLUID_INFO, quietLog, nullptr);
        fluid_set_log_function(FLUID_DBG, quietLog, nullptr);
        return true;
    }();
    (void)captured;
}

} // namespace

std::unique_ptr<Engine> Engine::create(const std::string& soundfont, double sampleRate,
                                       std::string& why) {
    const std::lock_guard lock(logMutex);
    captureLog();
    errorReader.store(std::this_thread::get_id(), std::memory_order_release);
    struct EndReading {
        ~EndReading() { errorReader.store(std::thread::id{}, std::memory_order_release); }
    } endReading;
    std::unique_ptr<Engine> engine(new Engine);
    engine->settings_ = new_fluid_settings();
    if (!engine->settings_) {
        why = "FluidSynth could not be set up";
        return nullptr;
    }
    fluid_settings_t* settings = engine->settings_;
    bool set = fluid_settings_setnum(settings, "synth.sample-rate", sampleRate) == FLUID_OK &&
               fluid_settings_setnum(settings, "synth.gain", kGain) == FLUID_OK;
    for (const IntSetting& setting : kIntSettings)
        set = set && fluid_settings_setint(settings, setting.name, setting.value) == FLUID_OK;
    if (!set) {
        why = "FluidSynth refused its settings";
        return nullptr;
    }

    engine->synth_ = new_fluid_synth(settings);
    if (!engine->synth_) {
        why = "FluidSynth could not be started";
        return nullptr;
    }
    engine->blockFrames_ =
        static_cast<std::uint32_t>(std::max(fluid_synth_get_internal_bufsize(engine->synth_), 1));
    lastError[0] = '\0';
    // Channel 10 is the drum kit, as General MIDI has it: a MIDI keyboard's drum pads play
    // there. The rest play the General MIDI piano.
    fluid_synth_set_channel_type(engine->synth_, kDrumChannel, CHANNEL_TYPE_DRUM);
    const int id = fluid_synth_sfload(engine->synth_, soundfont.c_str(), 1);
    if (id == FLUID_FAILED) {
        why = "FluidSynth could not read " + soundfont +
              (lastError[0] == '\0' ? std::string() : ": " + std::string(lastError.data()));
        return nullptr;
    }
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
