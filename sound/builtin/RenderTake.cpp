// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/RenderTake.h"

#include "sound/builtin/BuiltinSynth.h"
#include "sound/builtin/Soundfont.h"
#include "sound/builtin/SynthModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

// A render that takes longer than this shows its progress, at most every kProgressEvery.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The file being written, for a signal to remove; empty when there is none.
std::array<char, 4096> writing{};

extern "C" void removeWriting(int signal) {
    if (writing[0] != '\0')
        ::unlink(writing.data());
    // The handler was reset as it was called: the signal ends the program as it would have.
    ::raise(signal);
}

// Removes the file it names unless it is kept, also on a signal meanwhile.
class Unfinished {
public:
    explicit Unfinished(const std::string& path) {
        const std::size_t size = std::min(path.size(), writing.size() - 1);
        std::memcpy(writing.data(), path.data(), size);
        writing[size] = '\0';
        struct sigaction action {};
        action.sa_handler = removeWriting;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
            ::sigaction(kEndSignals[i], &action, &before_[i]);
    }
    ~Unfinished() {
        if (!kept_)
            ::unlink(writing.data());
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
            ::sigaction(kEndSignals[i], &before_[i], nullptr);
        writing[0] = '\0';
    }
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;

    // Called once the file has its final name.
    void keep() {
        kept_ = true;
        writing[0] = '\0';
    }

private:
    std::array<struct sigaction, std::size(kEndSignals)> before_{};
    bool kept_ = false;
};

int fail(const std::string& line, int status = 2) {
    std::fprintf(stderr, "velmor: %s\n", line.c_str());
    return status;
}

std::string cannotWrite(const std::string& path, int error) {
    return "cannot write " + path + " (" + std::strerror(error) + ")";
}

// "3:05"
std::string minutes(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The line on a terminal, written over as the render goes.
struct Progress {
    std::string midiFile;
    bool terminal = false;
    Clock::time_point start = Clock::now();
    Clock::time_point shown{};
    bool showing = false;
};

void tellProgress(void* context, double seconds, double played) {
    auto& progress = *static_cast<Progress*>(context);
    const auto now = Clock::now();
    if (!progress.terminal || now - progress.start < kProgressAfter ||
        (progress.showing && now - progress.shown < kProgressEvery))
        return;
    progress.showing = true;
    progress.shown = now;
    std::fprintf(stderr, "\rvelmor: rendering %s: %d%% (%s of audio)\033[K",
                 progress.midiFile.c_str(), static_cast<int>(played * 100),
                 minutes(seconds).c_str());
    std::fflush(stderr);
}

// The line's last state: done, or ended to make room for the error after it.
void endProgress(const Progress& progress, const std::string& audioFile, double seconds) {
    if (!progress.showing)
        return;
    if (seconds < 0) {
        std::fprintf(stderr, "\n");
        return;
    }
    const double took = std::chrono::duration<double>(Clock::now() - progress.start).count();
    std::fprintf(stderr, "\rvelmor: rendered %s to %s: %s of audio in %.1f s\033[K\n",
                 progress.midiFile.c_str(), audioFile.c_str(), minutes(seconds).c_str(), took);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

const AudioFileType* audioFileType(std::string_view path) {
    for (const AudioFileType& type : kAudioFileTypes) {
        if (path.size() <= type.extension.size())
            continue;
        const std::string_view end = path.substr(path.size() - type.extension.size());
        if (std::equal(end.begin(), end.end(), type.extension.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return &type;
    }
    return nullptr;
}

int renderTake(const RenderRequest& request) {
    const std::string& out = request.audioFile;
    const AudioFileType* type = audioFileType(out);
    if (!type)
        return fail("cannot write " + out +
                    ": no audio type of that name; name it .flac, .wav or .ogg");

    std::string soundfont;
    if (request.soundfont) {
        if (const auto problem = soundfontProblem(*request.soundfont))
            return fail("cannot render: " + *problem);
        soundfont = *request.soundfont;
    } else if (const auto chosen = chooseSoundfont(std::nullopt); chosen.path) {
        soundfont = *chosen.path;
    } else {
        return fail(std::string("cannot render: no General MIDI soundfont is installed (") +
                    std::string(kDefaultSoundfonts[0]) +
                    "); install the package fluid-soundfont-gm, or give one with --soundfont FILE");
    }

    // Never over what is not a plain file: a device or a directory keeps its name.
    struct stat info {};
    if (::stat(out.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail("cannot write " + out + ": it is not a regular file");

    const std::string modulePath = findSynthModule();
    std::string why;
    const VelmorSynthModule* module =
        modulePath.empty() ? nullptr : loadSynthModule(modulePath, why);
    if (modulePath.empty())
        why = std::string("its synthesizer module ") + VELMOR_SYNTH_FILE + " is missing";
    if (!module)
        return fail("cannot render: " + why + "; reinstall VELMOR", 1);

    // Written beside it under a name of its own, hidden, and moved in place once whole.
    const std::filesystem::path target(out);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string hidden = target.filename().string();
    hidden.insert(0, 1, '.');
    hidden += ".XXXXXX";
    std::string temporary = (folder / hidden).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(cannotWrite(out, errno));
    Unfinished unfinished(temporary);
    // The mode a file made by the user's programs gets, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    Progress progress{request.midiFile, ::isatty(STDERR_FILENO) == 1};
    std::array<char, 512> reason{};
    const double seconds =
        module->render(request.midiFile.c_str(), soundfont.c_str(), temporary.c_str(),
                       type->fluidType, tellProgress, &progress, reason.data(), reason.size());
    int error = 0;
    if (seconds >= 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (seconds >= 0 && error == 0 && ::rename(temporary.c_str(), out.c_str()) != 0)
        error = errno;
    if (seconds < 0 || error != 0) {
        endProgress(progress, out, -1);
        if (error != 0)
            return fail(cannotWrite(out, error));
        std::string line = reason[0] ? reason.data() : "the render failed";
        replaceAll(line, temporary, out);
        return fail(line);
    }
    unfinished.keep();
    endProgress(progress, out, seconds);
    return 0;
}

} // namespace velmor
