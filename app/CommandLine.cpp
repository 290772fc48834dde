// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CommandLine.h"

#include "sound/builtin/Soundfont.h"

#include <cstdio>
#include <string_view>

namespace velmor {

namespace {

constexpr std::string_view kUsage = "Usage: velmor [--soundfont FILE] [--help] [--version]\n";

// Lines of at most 80 columns, for a terminal; the default soundfonts go between the parts.
constexpr std::string_view kAbout =
    "\n"
    "VELMOR is a three-octave keyboard, played with the mouse or the computer\n"
    "keyboard, and an automatic accompaniment of broken chords.\n"
    "\n"
    "Every note goes as MIDI to the last MIDI output port the system lists: the ALSA\n"
    "sequencer's, else JACK's. When no synthesizer is listed, a built-in synthesizer\n"
    "(FluidSynth with a General MIDI soundfont) plays the notes through the desktop's\n"
    "sound: PipeWire, JACK or ALSA.\n"
    "\n"
    "Options:\n"
    "  --soundfont FILE  the SoundFont the built-in synthesizer plays, also written\n"
    "                    --soundfont=FILE; without it, the first of these that can\n"
    "                    be played:\n";
constexpr std::string_view kDefaultIndent = "                      ";
constexpr std::string_view kOtherOptions =
    "  --help            print this help and exit\n"
    "  --version         print the name and version and exit\n"
    "\n"
    "More in velmor(1).\n";

std::string helpText() {
    std::string text = std::string(kUsage) + std::string(kAbout);
    for (std::string_view path : kDefaultSoundfonts)
        text += std::string(kDefaultIndent) + std::string(path) + "\n";
    return text + std::string(kOtherOptions);
}

// The one option that takes a value.
constexpr std::string_view kSoundfont = "--soundfont";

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

        if (name == "--help" || name == "--version") {
            if (value)
                line.reply = mistake("option '" + name + "' takes no value");
            else if (name == "--help")
                line.reply = Reply{0, false, helpText()};
            else
                line.reply = Reply{0, false, "VELMOR " VELMOR_VERSION "\n"};
        } else if (name == kSoundfont) {
            // The next argument is the file unless it looks like an option: a forgotten FILE
            // must not swallow --help. A file whose name begins with '-' goes after '='.
            if (!value && i + 1 < arguments.size() && !arguments[i + 1].starts_with('-'))
                value = arguments[++i];
            if (!value || value->empty())
                line.reply = mistake("option '--soundfont' needs a FILE");
            else
                line.options.soundfont = *value;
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
