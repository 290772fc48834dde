// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/MidiInput.h"

#include "sound/midi/AlsaMidiInput.h"
#include "sound/midi/JackMidiInput.h"

namespace velmor {

std::unique_ptr<MidiInput> openMidiInput(MidiInputSettings settings) {
    if (auto alsa = openAlsaMidiInput(settings))
        return alsa;
    return openJackMidiInput(settings);
}

std::vector<OutputEntry> listMidiSources() {
    if (auto alsa = listAlsaMidiSources())
        return std::move(*alsa);
    return listJackMidiSources().value_or(std::vector<OutputEntry>{});
}

} // namespace velmor
