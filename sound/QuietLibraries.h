// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace velmor {

// Silences what ALSA and libjack print on stderr (a missing sequencer device, a JACK server
// that does not answer): the program learns of every failure by result, and tells the user in
// words of its own. The handlers are process-wide and unguarded: call this on the main thread
// before any other thread starts (it also covers the synthesizer's module, which uses the
// same libraries). Later calls do nothing.
void quietSoundLibraries();

} // namespace velmor
