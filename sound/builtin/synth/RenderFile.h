// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>
#include <string>

namespace velmor::synth {

// The rate a render writes at: a CD's, and what every player takes.
inline constexpr double kRenderRate = 44100;
// How long after the file's last event a note the file never ended is let go.
inline constexpr double kRenderTailSeconds = 5;

// A Standard MIDI File rendered to an audio file, as fast as it computes.
struct RenderJob {
    std::string midiFile;
    std::string soundfont;
    std::string audioFile; // written over from its start; the caller makes it and names it
    std::string type;      // FluidSynth's file type: "flac", "wav" or "oga" (Ogg Vorbis)
    // Told now and then, on the rendering thread: the seconds of audio written, and the part
    // of the file played so far (0 to 1).
    std::function<void(double seconds, double played)> progress;
};

// Plays `job.midiFile` through FluidSynth's own player into its file renderer, with the
// built-in's sound (its soundfont, gain and settings; the file's programs and drums as a
// General MIDI synthesizer plays them), up to the end of the last notes' sound and two seconds
// more (a note still held kRenderTailSeconds after the last event is let go); the file
// written is read back to check that every frame is in it. The
// seconds of audio written, or a negative number with one phrase saying why in `why`: the
// file is not a MIDI file ("/x.txt is not a MIDI file"), the soundfont cannot be read, or the
// audio cannot be written ("cannot write /x.flac: ...").
double renderMidiFile(const RenderJob& job, std::string& why);

} // namespace velmor::synth
