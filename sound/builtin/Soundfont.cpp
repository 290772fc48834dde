// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/Soundfont.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

namespace {

constexpr std::size_t kHeadSize = 12; // "RIFF", the chunk's size, "sfbk"

std::string notReadable(const std::string& path, int error) {
    return path + " cannot be read (" + std::strerror(error) + ")";
}

// Why a file of this type is no soundfont, or nullopt for a regular file.
std::optional<std::string> typeProblem(const std::string& path, mode_t mode) {
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return path + " is a directory, not a SoundFont file";
    return path + " is not a regular file";
}

} // namespace

std::optional<std::string> soundfontProblem(const std::string& path) {
    // The type first: reading a FIFO would wait for a writer, a device might never end.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "soundfont " + path + " not found";
        return notReadable(path, errno);
    }
    if (auto problem = typeProblem(path, info.st_mode))
        return problem;
    // Non-blocking all the same, and its type checked again: the name may have been given to
    // something else in the meantime.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return notReadable(path, errno);
    std::optional<std::string> problem;
    std::array<char, kHeadSize> head{};
    std::size_t got = 0;
    if (::fstat(fd, &info) != 0)
        problem = notReadable(path, errno);
    else
        problem = typeProblem(path, info.st_mode);
    while (!problem && got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = notReadable(path, errno);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (problem)
        return problem;
    if (got != head.size() || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "sfbk", 4) != 0)
        return path + " is not a SoundFont file";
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
