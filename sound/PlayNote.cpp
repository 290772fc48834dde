// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/PlayNote.h"

#include "sound/NoteMessage.h"

namespace velmor {

void Sound::PlayNote(std::int16_t noteOffset) const {
    if (const auto message = noteOnMessage(noteOffset))
        midi_.midiOutShortMsg(hMidiOut, *message);
}

} // namespace velmor
