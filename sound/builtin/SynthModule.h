// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The built-in synthesizer is a module of its own (velmor-synth.so), loaded with dlopen on a
// worker thread once the window shows: FluidSynth, its audio outputs and the libraries they
// pull in stay off the path to the first frame. This header is the whole contract between the
// program and the module: plain C types, so that neither side sees the other's libraries.

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever the table below changes; the program refuses a module of another version.
#define VELMOR_SYNTH_ABI 3

// The module's exported entry point: velmor_synth_module().
#define VELMOR_SYNTH_ENTRY "velmor_synth_module"

// The file the program loads, from the directory the build or the package puts it in.
#define VELMOR_SYNTH_FILE "velmor-synth.so"

struct VelmorSynth;

// Told a line for the user, on a thread of the module's, when the sound is lost (the sound
// server stopped, the device went) and when it plays again:
//   "VELMOR lost its sound: <why>; <what brings it back>"
//   "VELMOR plays again through <the output>"
// Once each per loss and return, never per retry. `context` is open()'s.
typedef void (*VelmorSynthNotice)(void* context, const char* line);

// Told how far a render has come, on the thread that called render: the seconds of audio
// written so far and the part of the MIDI file played (0 to 1). About once a second of audio,
// and once at the end. `context` is render()'s.
typedef void (*VelmorRenderProgress)(void* context, double seconds, double played);

struct VelmorSynthModule {
    std::uint32_t abi; // VELMOR_SYNTH_ABI

    // Opens the audio output (a JACK server when one runs, else the desktop's PipeWire, else
    // ALSA's "default" device, never a card directly), creates the synthesizer at the
    // output's rate, reads `soundfont` (samples loaded as the presets need them) and selects
    // a General MIDI piano on every channel, then starts the sound. Blocks for as long as that
    // takes: call it on a worker thread. Null when the soundfont cannot work, with one phrase
    // saying why in `why` (e.g. "soundfont /x.sf2 not found", "/x.sf2 is not a SoundFont
    // file"). When no output answers, the synthesizer is returned all the same, waiting for
    // one (the notice hears of the loss), and plays once one does. Whenever its output goes,
    // it looks for one again in the same order on a thread of its own; what is sent while no
    // output plays is lost. `notice` (may be null) hears of the sound lost and back for as
    // long as the synthesizer is open, never after close; it must not call back into the
    // module.
    // FluidSynth's messages are the module's to keep; ALSA's and libjack's, process-wide,
    // the program silences before it starts any thread (sound/QuietLibraries.h).
    VelmorSynth* (*open)(const char* soundfont, VelmorSynthNotice notice, void* context, char* why,
                         std::size_t whySize);

    // Queues one complete MIDI message (1 to 3 bytes) at the moment of the call; the audio
    // callback plays it on JACK at the frame it came in, one period later, on PipeWire and
    // ALSA at the start of the next period it renders. Note-on, note-off, control change and
    // pitch bend play; program change and bank select do nothing (the piano stays). A
    // message that does not fit the queue (4096 in flight) is dropped, but for one that stops
    // sound (sustain released, All Sound Off, All Notes Off: a reset): that one silences
    // every channel in the next callback, in place of what was queued before it. One thread
    // sends (the window's); never blocks, allocates nothing, takes no lock the audio callback
    // takes.
    void (*send)(VelmorSynth* synth, const std::uint8_t* bytes, std::size_t size);

    // Returns once every message sent so far has been rendered into audio handed to the
    // sound server (bounded: a server whose callbacks stopped holds it up for 200 ms, once; a
    // server that has gone, or no output playing, not at all). The audio of a message starts within
    // the period it was rendered in, so it is heard up to one period after flush returns.
    void (*flush)(VelmorSynth* synth);

    // Stops the audio and frees everything; the synthesizer is gone from the sound server.
    // Bounded, also on a server that died and while an output is being looked for (a few
    // hundred milliseconds at most). A JACK server
    // that stalls without dying keeps the client: it is then left to the server (which drops
    // it when the process ends) and stays allocated; the module is never unloaded for that
    // reason (it is linked -z nodelete).
    void (*close)(VelmorSynth* synth);

    // What the output was given, for the benchmark and the tests, as one line, one of:
    //   "jack 256 frames x 2 @ 48000 Hz": the server's period, two ports, its rate;
    //   "pipewire quantum 128/48000 (asked 128/48000), delay to the device 128 frames,
    //     SCHED_FIFO 88": the graph's quantum in its last cycle ("?" before the first), the
    //     node latency asked for, the sink's delay as PipeWire reckons it, and the audio
    //     thread's scheduling in its first cycle ("SCHED_OTHER nice 0 (no real time here:
    //     RLIMIT_RTPRIO 0, no CAP_SYS_NICE, none from RTKit)" where it could not be made
    //     real-time; "thread ?" before the first cycle);
    //   "alsa default period 1024 x 2 @ 48000 Hz, SCHED_FIFO 80": the period granted, the
    //     periods in the buffer, the rate, and the writer thread's scheduling policy
    //     ("SCHED_OTHER (no real time here: RLIMIT_RTPRIO 0, no CAP_SYS_NICE)" where real
    //     time is not allowed);
    //   "none": no output plays (the sound is lost and not back yet).
    // Valid until the next call of describe or close.
    const char* (*describe)(VelmorSynth* synth);

    // Underruns (xruns) the outputs have seen since open: on JACK the server's xruns, on
    // PipeWire the graph's cycles the stream missed or had no buffer for, on ALSA the
    // device's underruns (each recovered by preparing the device again).
    std::uint64_t (*underruns)(VelmorSynth* synth);

    // Messages dropped on the way to the audio thread since open because its queue was full
    // (a reset that silences in their place is not among them), and notes the audio callback
    // dropped because they would have started more than two of its periods and 100 ms after
    // they were sent (a server that stalled, an underrun, a slow start): played then, they
    // would come out at once, in a burst.
    // (Messages sent while no output plays are not counted: they are lost with the sound.)
    std::uint64_t (*dropped)(VelmorSynth* synth);

    // Renders the Standard MIDI File `midi` into the audio file `audio` of FluidSynth's file
    // type `type` ("flac", "wav" or "oga", Ogg Vorbis), 16-bit stereo at 44100 Hz, with
    // FluidSynth's own player and file renderer, as fast as it computes: no sound server, no
    // synthesizer open, no thread. The sound is the built-in's (its soundfont, gain and
    // settings); the file's programs and drums play as on a General MIDI synthesizer; the
    // last notes ring out for up to 5 s after the file ends. `audio` is written over from its
    // start (the caller makes it, under a name of its own, and moves it in place); the file
    // written is read back whole before it returns. `progress` (may be null) is told how far
    // it has come. The seconds of audio written, or a negative number with one phrase in
    // `why`: "/x.txt is not a MIDI file", "FluidSynth could not read /x.sf2: ...", "cannot
    // write /x.flac: ...".
    double (*render)(const char* midi, const char* soundfont, const char* audio, const char* type,
                     VelmorRenderProgress progress, void* context, char* why, std::size_t whySize);
};

// The module's one exported symbol.
const VelmorSynthModule* velmor_synth_module(void);

} // extern "C"
