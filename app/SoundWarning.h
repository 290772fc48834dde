// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>

namespace velmor {

// Tells the user a line about the sound ("VELMOR will have no sound: ...", "VELMOR lost its
// sound: ...", "VELMOR plays again through ..."): on stderr, and,
// when stderr is no terminal (the program was started from the menu), as a desktop
// notification too. Any thread; never waits for the notification service.
void tellSoundWarning(const std::string& line);

} // namespace velmor
