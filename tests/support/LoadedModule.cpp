// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/LoadedModule.h"

#include <dlfcn.h>

namespace velmor::test {

LoadedModule::LoadedModule(const char* path) {
    if (!path) {
        failure_ = "the built-in synthesizer's module was not built";
        return;
    }
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        failure_ = ::dlerror();
        return;
    }
    using Entry = const VelmorSynthModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle_, VELMOR_SYNTH_ENTRY));
    table_ = entry ? entry() : nullptr;
    if (!table_)
        failure_ = std::string("no ") + VELMOR_SYNTH_ENTRY + " in " + path;
    else if (table_->abi != VELMOR_SYNTH_ABI)
        failure_ = "ABI " + std::to_string(table_->abi);
}

LoadedModule::~LoadedModule() {
    if (handle_)
        ::dlclose(handle_);
}

void LoadedModule::send(VelmorSynth* synth, const MidiBytes& bytes) const {
    table_->send(synth, bytes.data(), bytes.size());
}

void LoadedModule::sendReset(VelmorSynth* synth) const {
    for (const MidiBytes& message : resetMessages())
        send(synth, message);
}

} // namespace velmor::test
