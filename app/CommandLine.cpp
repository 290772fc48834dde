// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CommandLine.h"

#include "keys/KeyboardHands.h"
#include "keys/NoteName.h"
#include "sound/builtin/Soundfont.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace velmor {

namespace {

constexpr std::string_view kUsage =
    "Usage: velmor [--soundfont FILE] [--output NAME] [--split NOTE] [--sync-start]\n"
    "              [--no-midi-in] [--takes DIR | --no-takes] [--list-outputs]\n"
    "       velmor --render TAKE.mid OUT.flac [--soundfont FILE]\n"
    "       velmor --help | --version\n";

// Lines of at most 80 columns, for a terminal; the default soundfonts go between the parts.
constexpr std::string_view kAbout =
    "\n"
    "VELMOR is a three-octave keyboard, played with the mouse or the computer\n"
    "keyboard, and an automatic accompaniment of broken chords.\n"
    "\n"
    "Every note goes as MIDI to the last MIDI output port the system lists: the ALSA\n"
    "sequencer's, else JACK's. When no synthesizer is listed, a built-in synthesizer\n"
    "(FluidSynth with a General MIDI soundfont) plays the notes through the desktop's\n"
    "sound: JACK, else PipeWire, else ALSA's default device.\n"
    "\n"
    "A MIDI keyboard plays it too: VELMOR connects every keyboard to its input\n"
    "VELMOR:in (on JACK, VELMOR-keyboard:in), at start and when one is plugged in.\n"
    "Its keys from the split up sound as played; the keys below the split choose\n"
    "the accompaniment's chord, as on an arranger keyboard: a major, minor or\n"
    "seventh chord in any inversion (also 6, maj7, add9, 6/9, maj9, m6, m7, mM7,\n"
    "m9, 9, 13, 7sus4), or one key for the major chord on it; the step after a\n"
    "chord plays it. Drum pads (channel 10) play drums. The keyboard's Start and\n"
    "Continue buttons act as Melody Start, its Stop as Melody End; All Notes Off,\n"
    "All Sound Off and a keyboard whose active sensing stops end its notes.\n"
    "\n"
    "Options:\n"
    "  --soundfont FILE  the SoundFont the built-in synthesizer plays, also written\n"
    "                    --soundfont=FILE; without it, the first of these that can\n"
    "                    be played:\n";
constexpr std::string_view kDefaultIndent = "                      ";
constexpr std::string_view kOtherOptions =
    "  --output NAME     play to this output instead of the last one listed: NAME is\n"
    "                    its client:port or its name as --list-outputs prints them,\n"
    "                    else a part of its name in any case; builtin is the\n"
    "                    built-in synthesizer, even when a synthesizer or a port is\n"
    "                    listed (a MIDI keyboard's port, say, which makes no sound);\n"
    "                    also written --output=NAME\n"
    "  --split NOTE      the lowest key of a MIDI keyboard's right hand: a MIDI note\n"
    "                    number or a name such as F#3 (middle C is C4 = 60); the\n"
    "                    default is G3 (55); also written --split=NOTE\n"
    "  --sync-start      the first chord a MIDI keyboard's left hand plays starts the\n"
    "                    accompaniment (pick a pattern first), as Melody Start does\n"
    "  --no-midi-in      open no MIDI input: MIDI keyboards play nothing\n"
    "  --takes DIR       keep the takes in DIR instead of $XDG_DATA_HOME/velmor/takes\n"
    "                    (~/.local/share/velmor/takes); also written --takes=DIR\n"
    "  --no-takes        keep no take of what is played\n"
    "  --list-outputs    print the outputs as they are listed, and exit: a line each,\n"
    "                    four fields apart by tabs: * for the one played to (else -),\n"
    "                    how it plays (alsa-seq or jack; for the built-in synthesizer\n"
    "                    the sound it plays through: jack, pipewire or alsa-default),\n"
    "                    its client:port, JACK name or builtin, and its name; with\n"
    "                    --output, * marks the one NAME names; then the MIDI\n"
    "                    keyboards VELMOR would play from, marked <\n"
    "  --render TAKE.mid OUT.flac\n"
    "                    render a Standard MIDI File (a take, or any other) to audio\n"
    "                    with the built-in synthesizer and its soundfont, and exit:\n"
    "                    FLAC, WAV or Ogg Vorbis by the name's end (.flac, .wav,\n"
    "                    .ogg), 44100 Hz stereo; no display or sound server needed\n"
    "  --help            print this help and exit\n"
    "  --version         print the name and version and exit\n"
    "\n"
    "Everything played is kept as a take: when VELMOR ends, it is saved as a MIDI\n"
    "file named by its start in the takes folder (the newest 100 are kept), and one\n"
    "cut short by a crash is recovered at the next start. Ctrl+S saves the take so\n"
    "far into the music folder, under VELMOR/.\n"
    "\n"
    "More in velmor(1).\n";

std::string helpText() {
    std::string text = std::string(kUsage) + std::string(kAbout);
    for (std::string_view path : kDefaultSoundfonts)
        text += std::string(kDefaultIndent) + std::string(path) + "\n";
    return text + std::string(kOtherOptions);
}

// The options that take a value, and what the value is called.
struct ValueOption {
    std::string_view name;
    std::string_view value;
    std::optional<std::string> Options::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--soundfont", "FILE", &Options::soundfont},
    {"--output", "NAME", &Options::output},
    {"--split", "NOTE", nullptr},
    {"--takes", "DIR", &Options::takes},
};

Reply mistake(const std::string& what) {
    return Reply{2, true, "velmor: " + what + "\n" + std::string(kUsage)};
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size() && !line.reply; ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 2 || argument[0] != '-') {
            line.reply = mistake("unexpected argument '" + argument + "'");
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);

        const auto valueOption =
            std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                         [&](const ValueOption& option) { return option.name == name; });
        if (name == "--help" || name == "--version" || name == "--list-outputs" ||
            name == "--no-midi-in" || name == "--sync-start" || name == "--no-takes") {
            if (value)
                line.reply = mistake("option '" + name + "' takes no value");
            else if (name == "--help")
                line.reply = Reply{0, false, helpText()};
            else if (name == "--version")
                line.reply = Reply{0, false, "VELMOR " VELMOR_VERSION "\n"};
            else if (name == "--list-outputs")
                line.options.listOutputs = true;
            else if (name == "--sync-start")
                line.options.syncStart = true;
            else if (name == "--no-takes")
                line.options.keepTakes = false;
            else
                line.options.midiIn = false;
        } else if (name == "--render") {
            // Two files, neither of which may look like an option (a forgotten one must not
            // swallow --help); a name that begins with '-' goes as ./-name.
            const auto file = [&](std::size_t at) {
                return at < arguments.size() && !arguments[at].empty() &&
                       !arguments[at].starts_with('-');
            };
            if (value || !file(i + 1) || !file(i + 2))
                line.reply = mistake("option '--render' needs a TAKE.mid and an OUT.flac");
            else {
                line.options.render = RenderFiles{arguments[i + 1], arguments[i + 2]};
                i += 2;
            }
        } else if (valueOption != std::end(kValueOptions)) {
            // The next argument is the value unless it looks like an option: a forgotten FILE
            // must not swallow --help. A value that begins with '-' goes after '='.
            if (!value && i + 1 < arguments.size() && !arguments[i + 1].starts_with('-'))
                value = arguments[++i];
            if (!value || value->empty())
                line.reply =
                    mistake("option '" + name + "' needs a " + std::string(valueOption->value));
            else if (!valueOption->field) {
                if (const auto note = parseNoteName(*value))
                    line.options.split = *note;
                else
                    line.reply = mistake("option '--split' needs a NOTE: a MIDI note number "
                                         "0 to 127 or a name such as G3 or F#3, not '" +
                                         *value + "'");
            } else
                line.options.*(valueOption->field) = *value;
        } else {
            line.reply = mistake("unknown option '" + argument + "'");
        }
    }
    return line;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return parseCommandLine(arguments);
}

int printReply(const Reply& reply) {
    std::FILE* out = reply.toStandardError ? stderr : stdout;
    const bool written =
        std::fwrite(reply.text.data(), 1, reply.text.size(), out) == reply.text.size() &&
        std::fflush(out) == 0;
    // A help that did not reach its reader (a full disk, a closed pipe) is no success.
    if (!written && reply.exitStatus == 0) {
        std::fprintf(stderr, "velmor: cannot write the reply\n");
        return 1;
    }
    return reply.exitStatus;
}

} // namespace velmor
