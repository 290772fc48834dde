// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The audio files a render writes, by the end of the output's name (in any case), and the
// file type FluidSynth's renderer is told.
struct AudioFileType {
    std::string_view extension;
    const char* fluidType;
};
inline constexpr AudioFileType kAudioFileTypes[] = {
    {".flac", "flac"},
    {".wav", "wav"},
    {".ogg", "oga"}, // Ogg Vorbis; FluidSynth's "auto" would take .ogg for a WAV file
};

// The type for an output named `path`; null for a name that ends in none of them.
const AudioFileType* audioFileType(std::string_view path);

// What `velmor --render MIDI AUDIO` asks.
struct RenderRequest {
    std::string midiFile;
    std::string audioFile;
    std::optional<std::string> soundfont; // --soundfont; unset: the default General MIDI one
};

// Renders the MIDI file into the audio file with the built-in synthesizer's module, without a
// window or a sound server. The audio is written under a name of its own in the output's
// folder and moved in place once it is whole; on any failure (and on SIGINT, SIGTERM or
// SIGHUP) nothing of it is left. On a terminal, a progress line once it takes over a second.
// The exit status: 0 when written; 2, with a line "velmor: ..." on stderr, for a file that is
// not a MIDI file, a soundfont that cannot be played, an output of no known type or that
// cannot be written; 1 when the synthesizer's module is missing.
int renderTake(const RenderRequest& request);

} // namespace velmor
