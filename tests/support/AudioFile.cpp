// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/AudioFile.h"

#include <sndfile.h>

namespace velmor::test {

std::optional<AudioFile> readAudioFile(const std::string& path, std::string& why) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        why = sf_strerror(nullptr);
        return std::nullopt;
    }
    AudioFile audio{info.samplerate, info.channels, info.format, {}};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) *
                              static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (got != info.frames) {
        why = "read " + std::to_string(got) + " of " + std::to_string(info.frames) + " frames";
        return std::nullopt;
    }
    audio.left.reserve(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels))
        audio.left.push_back(frames[i]);
    return audio;
}

} // namespace velmor::test
