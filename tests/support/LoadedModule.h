// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/builtin/SynthModule.h"
#include "tests/support/MidiMessages.h"

#include <string>

namespace velmor::test {

// The built-in synthesizer's module, loaded with dlopen as the program loads it, for the tests
// and the benchmark that drive it without the program; unloaded at the end. A null path stands
// for a module that was not built.
class LoadedModule {
public:
    explicit LoadedModule(const char* path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool ok() const { return failure_.empty(); }
    // Why it did not load, for a failure message.
    const std::string& failure() const { return failure_; }
    const VelmorSynthModule& operator*() const { return *table_; }
    const VelmorSynthModule* operator->() const { return table_; }

    // Sends one complete message to an open synthesizer.
    void send(VelmorSynth* synth, const MidiBytes& bytes) const;
    // Sends what the program's exit sends (resetMessages()).
    void sendReset(VelmorSynth* synth) const;

private:
    void* handle_ = nullptr;
    const VelmorSynthModule* table_ = nullptr;
    std::string failure_;
};

} // namespace velmor::test
