// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmor {
namespace {

const std::string kUsage =
    "Usage: velmor [--soundfont FILE] [--output NAME] [--split NOTE] [--sync-start]\n"
    "              [--no-midi-in] [--takes DIR | --no-takes] [--list-outputs]\n"
    "       velmor --render TAKE.mid OUT.flac [--soundfont FILE]\n"
    "       velmor --help | --version\n";

// What one command line must give: a run with these options, or a reply.
struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> soundfont;   // for a run
    int status = -1;                        // -1: a run, no reply
    std::string reply;                      // "help": the help text; else the exact text
    std::optional<std::string> output = {}; // for a run
    bool listOutputs = false;               // for a run
    int split = kDefaultSplit;              // for a run
    bool midiIn = true;                     // for a run
    bool syncStart = false;                 // for a run
    std::vector<std::string> render = {};   // for a run: the two files, or none
    std::optional<std::string> takes = {};  // for a run
    bool keepTakes = true;                  // for a run
};

const std::string kRenderNeeds = "option '--render' needs a TAKE.mid and an OUT.flac";

std::string mistake(const std::string& what) {
    return "velmor: " + what + "\n" + kUsage;
}

const std::vector<Case> kCases = {
    // Runs.
    {{}, std::nullopt, -1, ""},
    {{"--soundfont", "/x/piano.sf2"}, "/x/piano.sf2", -1, ""},
    {{"--soundfont=/x/piano.sf2"}, "/x/piano.sf2", -1, ""},
    {{"--soundfont=a=b.sf2"}, "a=b.sf2", -1, ""},
    {{"--soundfont=-odd.sf2"}, "-odd.sf2", -1, ""},
    {{"--soundfont", "a.sf2", "--soundfont=b.sf2"}, "b.sf2", -1, ""},
    {{"--output", "14:0"}, std::nullopt, -1, "", "14:0"},
    {{"--output=FLUID Synth"}, std::nullopt, -1, "", "FLUID Synth"},
    {{"--output=-odd"}, std::nullopt, -1, "", "-odd"},
    {{"--output", "builtin", "--soundfont", "a.sf2"}, "a.sf2", -1, "", "builtin"},
    {{"--output", "a", "--output=b"}, std::nullopt, -1, "", "b"},
    {{"--list-outputs"}, std::nullopt, -1, "", std::nullopt, true},
    {{"--output", "x", "--list-outputs"}, std::nullopt, -1, "", "x", true},
    {{"--split", "60"}, std::nullopt, -1, "", std::nullopt, false, 60},
    {{"--split=F#3"}, std::nullopt, -1, "", std::nullopt, false, 54},
    {{"--split", "c4", "--split=0"}, std::nullopt, -1, "", std::nullopt, false, 0},
    {{"--no-midi-in", "--split", "Bb2"}, std::nullopt, -1, "", std::nullopt, false, 46, false},
    {{"--sync-start"}, std::nullopt, -1, "", std::nullopt, false, kDefaultSplit, true, true},
    {{"--render", "take.mid", "take.flac"},
     std::nullopt,
     -1,
     "",
     std::nullopt,
     false,
     kDefaultSplit,
     true,
     false,
     {"take.mid", "take.flac"}},
    {{"--render", "a b.mid", "=c.ogg", "--soundfont", "a.sf2"},
     "a.sf2",
     -1,
     "",
     std::nullopt,
     false,
     kDefaultSplit,
     true,
     false,
     {"a b.mid", "=c.ogg"}},
    {{"--takes", "/x/t"},
     std::nullopt,
     -1,
     "",
     std::nullopt,
     false,
     kDefaultSplit,
     true,
     false,
     {},
     "/x/t"},
    {{"--takes=a b"},
     std::nullopt,
     -1,
     "",
     std::nullopt,
     false,
     kDefaultSplit,
     true,
     false,
     {},
     "a b"},
    {{"--no-takes"},
     std::nullopt,
     -1,
     "",
     std::nullopt,
     false,
     kDefaultSplit,
     true,
     false,
     {},
     {},
     false},
    // Answers on standard output.
    {{"--version"}, std::nullopt, 0, "VELMOR " VELMOR_VERSION "\n"},
    {{"--help"}, std::nullopt, 0, "help"},
    {{"--soundfont", "a.sf2", "--help"}, std::nullopt, 0, "help"},
    {{"--help", "--foo"}, std::nullopt, 0, "help"}, // the first that answers decides
    {{"--list-outputs", "--help"}, std::nullopt, 0, "help"},
    {{"--version", "--help"}, std::nullopt, 0, "VELMOR " VELMOR_VERSION "\n"},
    // Mistakes on standard error.
    {{"--foo"}, std::nullopt, 2, mistake("unknown option '--foo'")},
    {{"--foo=1"}, std::nullopt, 2, mistake("unknown option '--foo=1'")},
    {{"-h"}, std::nullopt, 2, mistake("unknown option '-h'")},
    {{"--"}, std::nullopt, 2, mistake("unknown option '--'")},
    {{"--foo", "--help"}, std::nullopt, 2, mistake("unknown option '--foo'")},
    {{"x"}, std::nullopt, 2, mistake("unexpected argument 'x'")},
    {{"-"}, std::nullopt, 2, mistake("unexpected argument '-'")},
    {{"--soundfont", "a.sf2", "b.sf2"}, std::nullopt, 2, mistake("unexpected argument 'b.sf2'")},
    {{"--soundfont"}, std::nullopt, 2, mistake("option '--soundfont' needs a FILE")},
    {{"--soundfont="}, std::nullopt, 2, mistake("option '--soundfont' needs a FILE")},
    {{"--soundfont", ""}, std::nullopt, 2, mistake("option '--soundfont' needs a FILE")},
    {{"--soundfont", "--help"}, std::nullopt, 2, mistake("option '--soundfont' needs a FILE")},
    {{"--version=2"}, std::nullopt, 2, mistake("option '--version' takes no value")},
    {{"--help="}, std::nullopt, 2, mistake("option '--help' takes no value")},
    {{"--output"}, std::nullopt, 2, mistake("option '--output' needs a NAME")},
    {{"--output="}, std::nullopt, 2, mistake("option '--output' needs a NAME")},
    {{"--output", "--list-outputs"}, std::nullopt, 2, mistake("option '--output' needs a NAME")},
    {{"--output", "a", "b"}, std::nullopt, 2, mistake("unexpected argument 'b'")},
    {{"--list-outputs=1"}, std::nullopt, 2, mistake("option '--list-outputs' takes no value")},
    {{"--list-outputs", "x"}, std::nullopt, 2, mistake("unexpected argument 'x'")},
    {{"--list-output"}, std::nullopt, 2, mistake("unknown option '--list-output'")},
    {{"--split"}, std::nullopt, 2, mistake("option '--split' needs a NOTE")},
    {{"--split", "--no-midi-in"}, std::nullopt, 2, mistake("option '--split' needs a NOTE")},
    {{"--split", "H2"},
     std::nullopt,
     2,
     mistake("option '--split' needs a NOTE: a MIDI note number 0 to 127 or a name such as G3 "
             "or F#3, not 'H2'")},
    {{"--split=128"},
     std::nullopt,
     2,
     mistake("option '--split' needs a NOTE: a MIDI note number 0 to 127 or a name such as G3 "
             "or F#3, not '128'")},
    {{"--no-midi-in=1"}, std::nullopt, 2, mistake("option '--no-midi-in' takes no value")},
    {{"--sync-start=yes"}, std::nullopt, 2, mistake("option '--sync-start' takes no value")},
    {{"--render"}, std::nullopt, 2, mistake(kRenderNeeds)},
    {{"--render", "take.mid"}, std::nullopt, 2, mistake(kRenderNeeds)},
    {{"--render", "take.mid", "--help"}, std::nullopt, 2, mistake(kRenderNeeds)},
    {{"--render", "-take.mid", "take.wav"}, std::nullopt, 2, mistake(kRenderNeeds)},
    {{"--render=take.mid", "take.wav"}, std::nullopt, 2, mistake(kRenderNeeds)},
    {{"--render", "take.mid", "take.wav", "x"},
     std::nullopt,
     2,
     mistake("unexpected argument 'x'")},
    {{"--takes"}, std::nullopt, 2, mistake("option '--takes' needs a DIR")},
    {{"--no-takes=1"}, std::nullopt, 2, mistake("option '--no-takes' takes no value")},
};

std::string shown(const std::vector<std::string>& arguments) {
    std::string text = "velmor";
    for (const std::string& argument : arguments)
        text += " '" + argument + "'";
    return text;
}

TEST(CommandLine, EachCaseRunsOrReplies) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(shown(c.arguments));
        const CommandLine line = parseCommandLine(c.arguments);
        if (c.status < 0) {
            EXPECT_FALSE(line.reply) << line.reply->text;
            EXPECT_EQ(line.options.soundfont, c.soundfont);
            EXPECT_EQ(line.options.output, c.output);
            EXPECT_EQ(line.options.listOutputs, c.listOutputs);
            EXPECT_EQ(line.options.split, c.split);
            EXPECT_EQ(line.options.midiIn, c.midiIn);
            EXPECT_EQ(line.options.syncStart, c.syncStart);
            ASSERT_EQ(line.options.render.has_value(), !c.render.empty());
            if (line.options.render) {
                EXPECT_EQ(line.options.render->midiFile, c.render.at(0));
                EXPECT_EQ(line.options.render->audioFile, c.render.at(1));
            }
            EXPECT_EQ(line.options.takes, c.takes);
            EXPECT_EQ(line.options.keepTakes, c.keepTakes);
            continue;
        }
        ASSERT_TRUE(line.reply);
        EXPECT_EQ(line.reply->exitStatus, c.status);
        EXPECT_EQ(line.reply->toStandardError, c.status != 0);
        if (c.reply == "help")
            EXPECT_TRUE(line.reply->text.starts_with(kUsage + "\n")) << line.reply->text;
        else
            EXPECT_EQ(line.reply->text, c.reply);
    }
}

TEST(CommandLine, ArgcAndArgvSkipTheProgramsName) {
    const char* argv[] = {"--version", "--soundfont", "a.sf2", nullptr};
    const CommandLine line = parseCommandLine(3, argv);
    EXPECT_FALSE(line.reply);
    EXPECT_EQ(line.options.soundfont, "a.sf2");
}

// The help names every option, the sound's way and the default soundfonts, on a terminal's
// 80 columns.
TEST(CommandLine, HelpDescribesTheProgramItsSoundAndEveryOption) {
    const std::string help = parseCommandLine({"--help"}).reply.value().text;
    for (const char* part : {"--soundfont FILE",
                             "--soundfont=FILE",
                             "--output NAME",
                             "--output=NAME",
                             "--list-outputs",
                             "client:port",
                             "builtin",
                             "alsa-seq",
                             "alsa-default",
                             "tabs",
                             "--help",
                             "--version",
                             "three-octave keyboard",
                             "accompaniment",
                             "last MIDI output port",
                             "FluidSynth",
                             "General MIDI",
                             "velmor(1)",
                             "--split NOTE",
                             "--split=NOTE",
                             "--no-midi-in",
                             "--sync-start",
                             "channel 10",
                             "Melody Start",
                             "--render TAKE.mid OUT.flac",
                             ".ogg",
                             "VELMOR:in",
                             "marked <"})
        EXPECT_NE(help.find(part), std::string::npos) << "the help lacks " << part;
    // The sound systems in the order the built-in synthesizer tries them.
    EXPECT_NE(help.find("JACK, else PipeWire, else ALSA's default device"), std::string::npos)
        << help;
    // The defaults as the synthesizer looks for them, in its order.
    EXPECT_NE(help.find("be played:\n"
                        "                      /usr/share/sounds/sf2/default-GM.sf2\n"
                        "                      /usr/share/sounds/sf2/FluidR3_GM.sf2\n"),
              std::string::npos)
        << help;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(help.ends_with("\n"));
}

} // namespace
} // namespace velmor
