// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// An audio file as libsndfile reads it (FLAC, WAV, Ogg Vorbis and the rest).
struct AudioFile {
    int rate = 0;
    int channels = 0;
    int format = 0;          // libsndfile's SF_FORMAT_* (major type | subtype)
    std::vector<float> left; // the first channel, in -1..1
};

// The file read whole; nullopt with libsndfile's reason in `why` when it cannot be read.
std::optional<AudioFile> readAudioFile(const std::string& path, std::string& why);

} // namespace velmor::test
