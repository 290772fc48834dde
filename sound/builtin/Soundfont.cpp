// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/Soundfont.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace velmor {

std::optional<std::string> soundfontProblem(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return path + " cannot be read (" + std::strerror(errno) + ")";
    std::array<char, 12> head{};
    file.read(head.data(), head.size());
    if (file.gcount() != static_cast<std::streamsize>(head.size()) ||
        std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "sfbk", 4) != 0)
        return path + " is not a SoundFont 2 file";
    return std::nullopt;
}

SoundfontChoice chooseSoundfont(const std::optional<std::string>& asked) {
    SoundfontChoice choice;
    if (asked) {
        const auto problem = soundfontProblem(*asked);
        if (!problem) {
            choice.path = *asked;
            return choice;
        }
        choice.warning = "VELMOR will have no sound from " + *asked + ": " + *problem;
    }
    for (const std::string_view candidate : kDefaultSoundfonts) {
        const std::string path(candidate);
        if (!soundfontProblem(path)) {
            choice.path = path;
            if (!choice.warning.empty())
                choice.warning += "; the default soundfont " + path + " plays instead";
            return choice;
        }
    }
    return choice;
}

} // namespace velmor
