// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiInput.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmor {

// "VELMOR:in" on the ALSA sequencer, with every source a player would mean connected to it at
// once and as it appears; null when the sequencer cannot be opened.
std::unique_ptr<MidiInput> openAlsaMidiInput(const MidiInputSettings& settings);

// The sources it would connect; nullopt without a sequencer.
std::optional<std::vector<OutputEntry>> listAlsaMidiSources();

} // namespace velmor
