// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Takes: the file as a real reader (python3-mido) reads it, the journal cut and damaged, the
// recorder between the window and an output, its folders unwritable, pruned and shared.
#include "accompaniment/Chords.h"
#include "takes/Journal.h"
#include "takes/MidiFile.h"
#include "takes/TakeFolder.h"
#include "takes/TakeRecorder.h"
#include "tests/fakes/CallLog.h"
#include "tests/fakes/RecordingMidiOut.h"
#include "tests/support/Process.h"
#include "tests/support/TakeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace velmor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kMiddleCOn = 0x7F3C90;

std::string fileOf(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

test::TakeFile read(const std::string& path) {
    std::string failure;
    const auto file = test::readTakeFile(path, failure);
    if (!file)
        ADD_FAILURE() << failure;
    return file.value_or(test::TakeFile{});
}

TEST(TakeFile, ReadByMidoAsPlayedThroughEveryTempo) {
    Take take;
    // Before the first message: the file starts at it, so these stand at 0.
    take.events.push_back(TakeEvent::stepLength(1000, 199));
    take.events.push_back(TakeEvent::marker(2000, "Dm"));
    take.events.push_back(TakeEvent::midi(5'000'000, kMiddleCOn));
    take.events.push_back(TakeEvent::midi(5'199'250, 0x7F4190)); // F4
    take.events.push_back(TakeEvent::stepLength(5'400'000, 1000));
    take.events.push_back(TakeEvent::marker(5'400'000, "C#7"));
    take.events.push_back(TakeEvent::midi(5'400'000, 0x0040B0)); // pedal, 2 data bytes
    take.events.push_back(TakeEvent::midi(7'654'321, 0x0005C9)); // program change, 1
    take.events.push_back(TakeEvent::stepLength(7'700'000, 1));
    take.events.push_back(TakeEvent::midi(7'700'000 + 2'000'000'000LL, 0x003C80)); // 2000 s on
    test::TempDir dir;
    const std::string path = fileOf(dir.path() + "/t.mid", midiFileBytes(take));

    const test::TakeFile file = read(path);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.tracks, 2);
    EXPECT_EQ(file.division, kTicksPerQuarter);
    EXPECT_EQ(file.messages(),
              (std::vector<Bytes>{
                  {0x90, 60, 127}, {0x90, 65, 127}, {0xB0, 64, 0}, {0xC9, 5}, {0x80, 60, 0}}));
    const std::vector<double> expected{0, 0.19925, 0.4, 2.654321, 2002.7};
    const std::vector<double> times = file.messageTimes();
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 0.0005) << "message " << i;
    EXPECT_EQ(file.markers(), (std::vector<std::string>{"Dm", "C#7"}));
}

TEST(Journal, ReadsUpToItsLastWholeRecord) {
    Take take;
    take.startedAt = 1'799'000'000'000'000;
    std::string bytes = journalHeader(take.startedAt);
    for (int i = 0; i < 5; ++i) {
        take.events.push_back(TakeEvent::midi(i * 1000, kMiddleCOn + i * 256));
        appendJournalRecord(bytes, take.events.back());
    }
    take.events.push_back(TakeEvent::marker(9000, "Bbm"));
    appendJournalRecord(bytes, take.events.back());

    const auto whole = readJournal(bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->take.startedAt, take.startedAt);
    EXPECT_EQ(whole->take.events, take.events);
    EXPECT_EQ(whole->unread, 0u);

    struct Case {
        const char* what;
        std::string bytes;
        std::size_t events;
    };
    std::string damaged = bytes;
    damaged[kJournalHeaderSize + 2 * kJournalRecordSize + 13] ^= 0x10;
    const std::vector<Case> cases{
        {"cut in the middle of the last record", bytes.substr(0, bytes.size() - 7), 5},
        {"cut after the header", bytes.substr(0, kJournalHeaderSize + 3), 0},
        {"a flipped bit in the third record", damaged, 2},
        {"garbage after the records", bytes + std::string(40, '\x5A'), 6},
    };
    for (const Case& c : cases) {
        const auto read = readJournal(c.bytes);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->take.events.size(), c.events) << c.what;
    }
    EXPECT_FALSE(readJournal(bytes.substr(0, 20)));
    EXPECT_FALSE(readJournal("not a journal, not at all, not a bit of one"));
}

// A recorder over a recording output, on a folder of the test's own, its lines kept.
struct Recorded {
    test::TempDir dir;
    test::CallLog log;
    test::RecordingMidiOut midi{log};
    std::mutex mutex;
    std::vector<std::string> said;

    std::string takes() const { return dir.path() + "/takes"; }
    std::string saved() const { return dir.path() + "/Music/VELMOR"; }
    TakeSettings settings(std::string folder = {}) {
        TakeSettings settings;
        settings.folder = folder.empty() ? takes() : folder;
        settings.savedFolder = saved();
        settings.tell = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            said.push_back(line);
        };
        return settings;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return said;
    }
    bool saidLine(const std::string& start) {
        return test::waitUntil(
            [&] {
                for (const std::string& line : lines())
                    if (line.starts_with(start))
                        return true;
                return false;
            },
            10s);
    }
};

TEST(TakeRecorder, KeepsWhatLeavesAndSavesItWhenTheOutputCloses) {
    Recorded rig;
    {
        TakeRecorder takes(rig.midi, rig.settings());
        MidiHandle handle = 0;
        ASSERT_EQ(takes.midiOutOpen(&handle, 0, 0, 0, 0), 0u);
        takes.stepLength(199);
        takes.chord("Am");
        takes.midiOutShortMsg(handle, kMiddleCOn);
        takes.midiOutShortMsg(handle, 0x7F4090);
        ASSERT_TRUE(takes.waitForJournal(5s));
        const std::string journal = takes.journalPath();
        ASSERT_TRUE(fs::exists(journal));
        // The journal alone holds the take already.
        std::string error;
        const auto content = readJournal(readWholeFile(journal, error).value_or(""));
        ASSERT_TRUE(content) << error;
        EXPECT_EQ(content->take.events.size(), 4u);

        takes.midiOutReset(handle);
        takes.midiOutClose(handle);
        EXPECT_FALSE(fs::exists(journal)) << "the journal of a saved take stays";
        takes.midiOutShortMsg(handle, kMiddleCOn); // after the close: no part of the take
    }
    EXPECT_EQ(rig.midi.messages.size(), 3u) << "the output gets every message";
    const auto files = test::midiFilesIn(rig.takes());
    ASSERT_EQ(files.size(), 1u);
    const auto said = rig.lines();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said.front(), "VELMOR kept the take in " + files.front());
    const test::TakeFile file = read(files.front());
    const auto messages = file.messages();
    ASSERT_EQ(messages.size(), 2u + 48u);
    EXPECT_EQ(messages[0], (Bytes{0x90, 60, 127}));
    EXPECT_EQ(messages[1], (Bytes{0x90, 64, 127}));
    EXPECT_EQ(messages[2], (Bytes{0xB0, 64, 0}));
    EXPECT_EQ(messages.back(), (Bytes{0xBF, 123, 0}));
    EXPECT_EQ(file.markers(), std::vector<std::string>{"Am"});
}

TEST(TakeRecorder, ATakeWithoutANoteWritesNothing) {
    Recorded rig;
    {
        TakeRecorder takes(rig.midi, rig.settings());
        MidiHandle handle = 0;
        takes.midiOutOpen(&handle, 0, 0, 0, 0);
        takes.stepLength(400);
        takes.midiOutShortMsg(handle, 0x7F40B0); // the pedal alone
        takes.saveSoFar();
        ASSERT_TRUE(rig.saidLine("VELMOR saved nothing"));
        takes.midiOutReset(handle);
        takes.midiOutClose(handle);
    }
    EXPECT_TRUE(test::midiFilesIn(rig.takes()).empty());
    EXPECT_FALSE(fs::exists(rig.saved()));
    EXPECT_TRUE(fs::is_empty(rig.takes() + "/.journal"));
}

TEST(TakeRecorder, SavedByHandTheTakeGoesOn) {
    Recorded rig;
    TakeRecorder takes(rig.midi, rig.settings());
    MidiHandle handle = 0;
    takes.midiOutOpen(&handle, 0, 0, 0, 0);
    takes.midiOutShortMsg(handle, kMiddleCOn);
    takes.saveSoFar();
    ASSERT_TRUE(rig.saidLine("VELMOR saved the take so far in " + rig.saved() + "/"));
    takes.midiOutShortMsg(handle, 0x7F4090);
    takes.saveSoFar();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto saved = test::midiFilesIn(rig.saved());
            return saved.size() == 1 && read(saved.front()).messages().size() == 2;
        },
        10s))
        << "the second save replaces the first, holding both notes";
    takes.midiOutClose(handle);
    EXPECT_EQ(test::midiFilesIn(rig.takes()).size(), 1u);
    EXPECT_EQ(test::midiFilesIn(rig.saved()).size(), 1u);
}

TEST(TakeRecorder, TwoTakesOfOneSecondKeepTwoFiles) {
    Recorded rig;
    auto settings = rig.settings();
    settings.startedAt = 1'799'000'000'000'000;
    TakeRecorder first(rig.midi, settings);
    TakeRecorder second(rig.midi, settings);
    for (TakeRecorder* takes : {&first, &second}) {
        MidiHandle handle = 0;
        takes->midiOutOpen(&handle, 0, 0, 0, 0);
        takes->midiOutShortMsg(handle, kMiddleCOn);
        takes->midiOutClose(handle);
    }
    const auto files = test::midiFilesIn(rig.takes());
    ASSERT_EQ(files.size(), 2u);
    // " (2)" sorts before ".mid".
    EXPECT_EQ(fs::path(files[0]).filename().string(),
              fs::path(files[1]).stem().string() + " (2).mid");
}

TEST(TakeRecorder, ATakeCutShortIsRecoveredAtTheNextStart) {
    Recorded rig;
    {
        TakeRecorder cut(rig.midi, rig.settings());
        MidiHandle handle = 0;
        cut.midiOutOpen(&handle, 0, 0, 0, 0);
        cut.midiOutShortMsg(handle, kMiddleCOn);
        cut.midiOutShortMsg(handle, 0x7F4390);
        ASSERT_TRUE(cut.waitForJournal(5s));
        // Destroyed without an end: as a crash leaves it, the journal stays.
    }
    // The journal's last record half written, and one journal that is no journal at all.
    const auto journals = journalsIn(rig.takes() + "/.journal");
    ASSERT_EQ(journals.size(), 1u);
    {
        std::ofstream(journals.front(), std::ios::binary | std::ios::app) << "\xA7\x01\x03";
        std::ofstream(rig.takes() + "/.journal/2000-01-01 00-00-00 1.journal") << "rubbish";
    }
    TakeRecorder next(rig.midi, rig.settings());
    ASSERT_TRUE(rig.saidLine("VELMOR recovered a take cut short: " + rig.takes() + "/"));
    ASSERT_TRUE(rig.saidLine("VELMOR found a take's journal it cannot read; it is left at "));
    const auto files = test::midiFilesIn(rig.takes());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read(files.front()).messages(),
              (std::vector<Bytes>{{0x90, 60, 127}, {0x90, 67, 127}}));
}

TEST(TakeRecorder, AFolderThatCannotHoldItLosesNothingElse) {
    Recorded rig;
    // A file where the folder should be: no journal, no take there, whoever runs the test.
    const std::string blocked = fileOf(rig.dir.path() + "/blocked", "a file");
    {
        TakeRecorder takes(rig.midi, rig.settings(blocked + "/takes"));
        ASSERT_TRUE(rig.saidLine("VELMOR cannot keep the take's journal (" + blocked));
        MidiHandle handle = 0;
        takes.midiOutOpen(&handle, 0, 0, 0, 0);
        takes.midiOutShortMsg(handle, kMiddleCOn);
        EXPECT_FALSE(takes.waitForJournal(1500ms));
        takes.midiOutClose(handle);
    }
    EXPECT_EQ(rig.midi.messages.size(), 1u) << "the note still left";
    const auto said = rig.lines();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& l) { return l.find("journal") != l.npos; }),
              1)
        << "the journal's trouble is said once";
    const auto saved = test::midiFilesIn(rig.saved());
    ASSERT_EQ(saved.size(), 1u) << "the take goes where it can";
    EXPECT_EQ(said.back(), "VELMOR kept the take in " + saved.front());
}

TEST(TakeFolder, KeepsTheNewestHundredAutomaticTakes) {
    test::TempDir dir;
    for (int i = 0; i < 103; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/2027-01-%02d 10-00-00.mid", 1 + i / 24);
        std::string path = dir.path() + name;
        if (i % 24 != 0)
            path.insert(path.size() - 4, " (" + std::to_string(i % 24 + 1) + ")");
        fileOf(path, "x");
    }
    fileOf(dir.path() + "/my tune.mid", "x");
    pruneTakes(dir.path(), kKeptTakes);
    const auto left = test::midiFilesIn(dir.path());
    EXPECT_EQ(left.size(), 101u);
    EXPECT_TRUE(fs::exists(dir.path() + "/my tune.mid"));
    for (const char* gone :
         {"2027-01-01 10-00-00.mid", "2027-01-01 10-00-00 (2).mid", "2027-01-01 10-00-00 (3).mid"})
        EXPECT_FALSE(fs::exists(dir.path() + "/" + gone)) << gone;
    EXPECT_TRUE(fs::exists(dir.path() + "/2027-01-01 10-00-00 (10).mid"));
}

TEST(TakeFolder, TheMusicFolderIsTheUsersOwn) {
    test::TempDir dir;
    fs::create_directories(dir.path() + "/config");
    const auto withDirs = [&](const std::string& line) {
        std::ofstream(dir.path() + "/config/user-dirs.dirs") << "# comment\n" << line << "\n";
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
        return savedTakesFolder();
    };
    const char* home = std::getenv("HOME");
    const std::string realHome = home ? home : "";
    EXPECT_EQ(withDirs("XDG_MUSIC_DIR=\"$HOME/Musik\""), dir.path() + "/Musik/VELMOR");
    EXPECT_EQ(withDirs("XDG_MUSIC_DIR=\"/srv/tunes\""), "/srv/tunes/VELMOR");
    EXPECT_EQ(withDirs("XDG_MUSIC_DIR=\"$HOME/\""), dir.path() + "/Music/VELMOR");
    EXPECT_EQ(withDirs(""), dir.path() + "/Music/VELMOR");
    ::setenv("HOME", realHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ChordName, AsTheAccompanimentSoundsIt) {
    const struct {
        const char* option;
        Tone tone;
        const char* name;
    } rows[] = {{"optDm", Tone::Standard, "Dm"}, {"optC", Tone::Sharp, "C#"},
                {"optE7", Tone::Flat, "Eb7"},    {"optBb", Tone::Sharp, "B"},
                {"optBb", Tone::Flat, "A"},      {"optC", Tone::Flat, "B"},
                {"optAm", Tone::Flat, "Abm"},    {"optB7", Tone::Sharp, "C7"}};
    for (const auto& row : rows) {
        const auto chord = std::find_if(kChordTable.begin(), kChordTable.end(),
                                        [&](const ChordRow& r) { return r.name == row.option; });
        EXPECT_EQ(chordName(static_cast<std::size_t>(chord - kChordTable.begin()), row.tone),
                  row.name)
            << row.option;
    }
}

} // namespace
} // namespace velmor
