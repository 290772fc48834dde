// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/FluidSetup.h"

#include <array>
#include <atomic>
#include <cstring>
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
    // Only the audio callback (or the render's one thread) calls the synthesizer.
    {"synth.threadsafe-api", 0},
    // No reverb or chorus: All Sound Off then leaves true silence at once, not a fading
    // tail, and a small period has less to compute.
    {"synth.reverb.active", 0},
    {"synth.chorus.active", 0},
    // Rendering in the output's callback, never on threads of FluidSynth's own.
    {"synth.cpu-cores", 1},
};

// FluidSynth prints its errors; they are kept instead, so that the last one can say why a
// soundfont or a file was refused. Only the thread holding errorsMutex (a FluidErrors) has
// its errors kept.
std::mutex errorsMutex;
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

bool applySoundSettings(fluid_settings_t* settings, double sampleRate) {
    bool set = fluid_settings_setnum(settings, "synth.sample-rate", sampleRate) == FLUID_OK &&
               fluid_settings_setnum(settings, "synth.gain", kGain) == FLUID_OK;
    for (const IntSetting& setting : kIntSettings)
        set = set && fluid_settings_setint(settings, setting.name, setting.value) == FLUID_OK;
    return set;
}

FluidErrors::FluidErrors() : lock_(errorsMutex) {
    captureLog();
    lastError[0] = '\0';
    errorReader.store(std::this_thread::get_id(), std::memory_order_release);
}

FluidErrors::~FluidErrors() {
    errorReader.store(std::thread::id{}, std::memory_order_release);
}

void FluidErrors::clear() {
    lastError[0] = '\0';
}

std::string FluidErrors::last() const {
    return lastError.data();
}

int loadSoundfont(fluid_synth_t* synth, const std::string& soundfont, FluidErrors& errors,
                  std::string& why) {
    errors.clear();
    const int id = fluid_synth_sfload(synth, soundfont.c_str(), 1);
    if (id == FLUID_FAILED) {
        const std::string error = errors.last();
        why = "FluidSynth could not read " + soundfont + (error.empty() ? "" : ": " + error);
    }
    return id;
}

} // namespace velmor::synth
