// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The General MIDI soundfonts Debian installs, in the order they are preferred: the
// alternatives link first (whichever GM soundfont the system chose), then FluidR3's.
inline constexpr std::string_view kDefaultSoundfonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
};

// Why `path` cannot be played: missing, not a regular file (a directory, a FIFO, a device),
// unreadable, or not a SoundFont 2 file (a RIFF file of form "sfbk"). Nullopt when it can.
// Opens nothing but a regular file, and reads its first 12 bytes only.
std::optional<std::string> soundfontProblem(const std::string& path);

// The soundfont the built-in synthesizer plays, and what the user should be told about it.
struct SoundfontChoice {
    std::optional<std::string> path; // none: no usable soundfont at all
    std::string warning;             // a line for the user, or empty
};

// The soundfont asked for on the command line when it can be played, else the first
// default that can; a soundfont asked for that cannot be played gets a line naming it.
SoundfontChoice chooseSoundfont(const std::optional<std::string>& asked);

} // namespace velmor
