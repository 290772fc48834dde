// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A stand-in for velmor-synth.so with the same entry point: it records what it is sent, and
// its open takes as long, and fails, as the test says (through the environment of the test's
// own process).
#include "sound/builtin/SynthModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes; // every message sent, one after the other
    int opens = 0;
    int closes = 0;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

VelmorSynth* fakeOpen(const char* soundfont, VelmorSynthNotice, void*, char* why,
                      std::size_t whySize) {
    if (const char* delay = std::getenv("VELMOR_FAKE_SYNTH_OPEN_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    if (const char* failure = std::getenv("VELMOR_FAKE_SYNTH_FAILS")) {
        std::snprintf(why, whySize, "%s (%s)", failure, soundfont);
        return nullptr;
    }
    const std::lock_guard lock(recorder().mutex);
    ++recorder().opens;
    return reinterpret_cast<VelmorSynth*>(&recorder());
}

void fakeSend(VelmorSynth*, const std::uint8_t* bytes, std::size_t size) {
    const std::lock_guard lock(recorder().mutex);
    recorder().bytes.insert(recorder().bytes.end(), bytes, bytes + size);
}

void fakeFlush(VelmorSynth*) {}

void fakeClose(VelmorSynth*) {
    const std::lock_guard lock(recorder().mutex);
    ++recorder().closes;
}

const char* fakeDescribe(VelmorSynth*) {
    return "fake";
}
std::uint64_t fakeUnderruns(VelmorSynth*) {
    return 0;
}
std::uint64_t fakeDropped(VelmorSynth*) {
    return 0;
}
double fakeRender(const char*, const char*, const char*, const char*, VelmorRenderProgress, void*,
                  char*, std::size_t) {
    return -1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const VelmorSynthModule* velmor_synth_module(void) {
    static VelmorSynthModule module{VELMOR_SYNTH_ABI, fakeOpen,    fakeSend,
                                    fakeFlush,        fakeClose,   fakeDescribe,
                                    fakeUnderruns,    fakeDropped, fakeRender};
    module.abi = std::getenv("VELMOR_FAKE_SYNTH_OLD_ABI") ? 0 : VELMOR_SYNTH_ABI;
    return &module;
}

// For the test: the bytes received so far, and the opens and closes.
__attribute__((visibility("default"))) std::size_t
velmor_fake_synth_state(std::uint8_t* bytes, std::size_t room, int* opens, int* closes) {
    const std::lock_guard lock(recorder().mutex);
    const std::size_t size = recorder().bytes.size();
    if (size > 0)
        std::memcpy(bytes, recorder().bytes.data(), std::min(size, room));
    *opens = recorder().opens;
    *closes = recorder().closes;
    return size;
}
}
