// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// velmor --render as a terminal user runs it: a MIDI file made here rendered by the built
// program, the audio read back with libsndfile and listened to with the rig's tone helpers.
#include "tests/support/AudioFile.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/SmfFile.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr int kA4 = 69;
constexpr int kE5 = 76;

// Without a display, a sound server or a JACK server that could answer.
std::vector<std::string> render(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"env",
                                        "-u",
                                        "DISPLAY",
                                        "-u",
                                        "WAYLAND_DISPLAY",
                                        "-u",
                                        "QT_QPA_PLATFORM",
                                        "-u",
                                        "XDG_RUNTIME_DIR",
                                        VELMOR_BINARY,
                                        "--render"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A4, E5 and A4 again, at times that fall between ticks and blocks alike, at 100 beats a
// minute (the file's tempo, not the player's default, places them); each has faded before
// the next, so that its onset rises from silence.
struct Played {
    double at;
    int key;
};
constexpr Played kPlayed[] = {{0.5, kA4}, {1.7371, kE5}, {3.0043, kA4}};
constexpr double kHeld = 0.4;

std::string threeNotes() {
    std::vector<TimedMessage> messages;
    for (const Played& note : kPlayed) {
        messages.push_back({note.at, {0x90, static_cast<std::uint8_t>(note.key), 100}});
        messages.push_back({note.at + kHeld, {0x80, static_cast<std::uint8_t>(note.key), 0}});
    }
    return smfBytes(messages, 384, 600000);
}

double hz(int key) {
    return 440.0 * std::pow(2.0, (key - kA4) / 12.0);
}

struct Written {
    const char* extension;
    int majorFormat;
};
constexpr Written kWritten[] = {
    {".flac", SF_FORMAT_FLAC},
    {".wav", SF_FORMAT_WAV},
    {".ogg", SF_FORMAT_OGG},
    {".FLAC", SF_FORMAT_FLAC},
};

TEST(Render, EachNoteSoundsAtItsPitchFromItsTime) {
    TempDir dir;
    const std::string take = dir.path() + "/take.mid";
    ASSERT_TRUE(writeBytes(take, threeNotes()));
    for (const Written& written : kWritten) {
        SCOPED_TRACE(written.extension);
        const std::string out = dir.path() + "/take" + written.extension;
        const auto run = runProgram(render({take, out}), {}, 60s);
        ASSERT_TRUE(run) << "it did not return";
        ASSERT_EQ(run->status, 0) << run->err;
        // Quiet off a terminal: no progress line, nothing else.
        EXPECT_EQ(run->err, "");
        EXPECT_EQ(run->out, "");

        std::string why;
        const auto audio = readAudioFile(out, why);
        ASSERT_TRUE(audio) << why;
        EXPECT_EQ(audio->format & SF_FORMAT_TYPEMASK, written.majorFormat);
        EXPECT_EQ(audio->rate, 44100);
        EXPECT_EQ(audio->channels, 2);
        const std::span<const float> samples(audio->left);
        const auto at = [&](double seconds) {
            return static_cast<std::size_t>(std::llround(seconds * audio->rate));
        };
        // The last note rings out, and the file ends once it has.
        ASSERT_GT(samples.size(), at(kPlayed[2].at + kHeld));
        EXPECT_LT(samples.size(), at(kPlayed[2].at + kHeld + 6));
        EXPECT_LT(rms(samples.subspan(0, at(kPlayed[0].at - 0.01))), 1e-4)
            << "sound before the first note";

        // Each onset at the take's time: never early, and late by at most a block of 64
        // frames (1.5 ms, where the player's events take effect) and the piano's attack.
        std::vector<double> heardAt;
        for (const Played& note : kPlayed) {
            SCOPED_TRACE("key " + std::to_string(note.key) + " at " + std::to_string(note.at) +
                         " s");
            const auto onset = findOnset(samples, at(note.at - 0.1), at(note.at + 0.1), at(0.05), 4,
                                         0.002F, audio->rate);
            ASSERT_TRUE(onset) << "no onset near the note";
            heardAt.push_back(static_cast<double>(onset->index) / audio->rate);
            EXPECT_GE(heardAt.back() * 1000, note.at * 1000) << "onset, ms";
            EXPECT_LE(heardAt.back() * 1000, note.at * 1000 + 4) << "onset, ms";
            HeardNote heard{onset->index, std::nullopt, 0};
            measureNote(heard, samples.subspan(onset->index), audio->rate);
            ASSERT_TRUE(heard.hz) << describe(heard);
            EXPECT_NEAR(*heard.hz, hz(note.key), 2) << describe(heard);
        }
        // The same note twice, the same attack: apart by the take's time within a block.
        ASSERT_EQ(heardAt.size(), 3U);
        EXPECT_NEAR((heardAt[2] - heardAt[0]) * 1000, (kPlayed[2].at - kPlayed[0].at) * 1000, 1.5);
    }
}

// A note the file never ends (an organ's, which would sound for ever) is let go some seconds
// after the file's last event, and the render ends once it has died away.
TEST(Render, ANoteNeverEndedIsLetGo) {
    TempDir dir;
    const std::string take = dir.path() + "/held.mid";
    constexpr std::uint8_t kOrgan = 19; // General MIDI's church organ
    ASSERT_TRUE(writeBytes(take, smfBytes({{0, {0xC0, kOrgan}}, {0.1, {0x90, 60, 100}}})));
    const std::string out = dir.path() + "/held.wav";
    const auto run = runProgram(render({take, out}), {}, 60s);
    ASSERT_TRUE(run) << "it did not return";
    ASSERT_EQ(run->status, 0) << run->err;
    std::string why;
    const auto audio = readAudioFile(out, why);
    ASSERT_TRUE(audio) << why;
    const double seconds = static_cast<double>(audio->left.size()) / audio->rate;
    EXPECT_GT(seconds, 5);
    EXPECT_LT(seconds, 15);
    // Held until it is let go.
    const std::span<const float> samples(audio->left);
    EXPECT_GT(rms(samples.subspan(static_cast<std::size_t>(4 * audio->rate), 4410)), 0.01);
}

// Each mistake says what is wrong, exits with status 2, and leaves the output's folder as
// it was: no output, no part of one under another name.
TEST(Render, AFailureSaysWhyAndLeavesNothing) {
    TempDir dir;
    const std::string take = dir.path() + "/take.mid";
    const std::string text = dir.path() + "/notes.txt";
    ASSERT_TRUE(writeBytes(take, threeNotes()));
    ASSERT_TRUE(writeBytes(text, "not a MIDI file\n"));
    // A track cut off in the middle: the header and the track's length promise more.
    ASSERT_TRUE(writeBytes(dir.path() + "/cut.mid", threeNotes().substr(0, 40)));
    ASSERT_EQ(::mkdir((dir.path() + "/folder.flac").c_str(), 0755), 0);
    const std::string out = dir.path() + "/out.flac";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string line; // the whole of stderr
    };
    const std::vector<Case> cases = {
        {"a text file", {text, out}, "velmor: " + text + " is not a MIDI file\n"},
        {"a MIDI file cut short",
         {dir.path() + "/cut.mid", out},
         "velmor: " + dir.path() + "/cut.mid is not a MIDI file\n"},
        {"a MIDI file that is not there",
         {dir.path() + "/none.mid", out},
         "velmor: " + dir.path() + "/none.mid not found\n"},
        {"a soundfont that is not there",
         {take, out, "--soundfont", dir.path() + "/none.sf2"},
         "velmor: cannot render: soundfont " + dir.path() + "/none.sf2 not found\n"},
        {"a file for a soundfont",
         {take, out, "--soundfont", take},
         "velmor: cannot render: " + take + " is not a SoundFont file\n"},
        {"a folder that is not there",
         {take, dir.path() + "/none/out.flac"},
         "velmor: cannot write " + dir.path() + "/none/out.flac (No such file or directory)\n"},
        {"a file for a folder",
         {take, take + "/out.flac"},
         "velmor: cannot write " + take + "/out.flac (Not a directory)\n"},
        {"a folder for the output",
         {take, dir.path() + "/folder.flac"},
         "velmor: cannot write " + dir.path() + "/folder.flac: it is not a regular file\n"},
        {"an unknown extension",
         {take, dir.path() + "/out.mp3"},
         "velmor: cannot write " + dir.path() +
             "/out.mp3: no audio type of that name; name it .flac, .wav or .ogg\n"},
        {"no extension",
         {take, dir.path() + "/out"},
         "velmor: cannot write " + dir.path() +
             "/out: no audio type of that name; name it .flac, .wav or .ogg\n"},
    };
    const std::set<std::string> before = namesIn(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = runProgram(render(c.arguments), {}, 60s);
        ASSERT_TRUE(run) << "it did not return";
        EXPECT_EQ(run->status, 2);
        EXPECT_EQ(run->err, c.line);
        EXPECT_EQ(namesIn(dir.path()), before);
    }
    // The command line itself: two files, neither an option.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {take}, {take, "--help"}}) {
        const auto run = runProgram(render(arguments), {}, 30s);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, 2);
        EXPECT_TRUE(run->err.starts_with("velmor: option '--render' needs a TAKE.mid and an "
                                         "OUT.flac\n"))
            << run->err;
    }
}

// Long enough to take some seconds: a progress line on a terminal.
constexpr double kLongTake = 6 * 60;

TEST(Render, ALongRenderShowsItsProgressOnATerminal) {
    TempDir dir;
    const std::string take = dir.path() + "/take.mid";
    ASSERT_TRUE(writeBytes(take, smfBytes(playedTake(kLongTake))));
    const std::string out = dir.path() + "/take.ogg";
    std::string command;
    for (const std::string& argument : render({take, out}))
        command += "'" + argument + "' ";
    // script(1) runs it on a terminal of its own and copies what it writes.
    const auto run =
        runProgram({"script", "--quiet", "--return", "--command", command, "/dev/null"}, {}, 120s);
    ASSERT_TRUE(run) << "it did not return";
    ASSERT_EQ(run->status, 0) << run->out;
    EXPECT_NE(run->out.find("\rvelmor: rendering " + take + ": "), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("\rvelmor: rendered " + take + " to " + out + ": 6:0"),
              std::string::npos)
        << run->out;
    std::string why;
    const auto audio = readAudioFile(out, why);
    ASSERT_TRUE(audio) << why;
    EXPECT_GT(audio->left.size(), static_cast<std::size_t>(kLongTake * audio->rate));
}

// Ended while it renders (Ctrl+C, a logout), it leaves no part of the file behind.
TEST(Render, ARenderEndedMidWayLeavesNothing) {
    TempDir dir;
    const std::string take = dir.path() + "/take.mid";
    ASSERT_TRUE(writeBytes(take, smfBytes(playedTake(kLongTake))));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Process velmor(render({take, dir.path() + "/take.flac"}));
        // The file being written: named after the output, hidden, in its folder.
        ASSERT_TRUE(waitUntil([&] { return namesIn(dir.path()).size() > 1; }, 30s));
        const std::set<std::string> writing = namesIn(dir.path());
        EXPECT_TRUE(std::any_of(writing.begin(), writing.end(), [](const std::string& name) {
            return name.starts_with(".take.flac.");
        }));
        velmor.signal(signal);
        const auto status = velmor.wait(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 128 + signal);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"take.mid"});
    }
}

} // namespace
} // namespace velmor::test
