// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Takes of the real program on JACK: the file as python3-mido reads it against what
// jack_midi_dump received, at every end, after SIGKILL, saved by hand, on a full
// filesystem, and two copies at once.
#include "tests/support/EndsThroughTheBox.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/TakeFile.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kKept = "VELMOR kept the take in ";

// The path a line starting with `start` names, once it is said; empty when it is not.
std::string pathSaid(const RunningVelmor& velmor, const std::string& start,
                     std::chrono::milliseconds timeout = 20s) {
    std::string line;
    waitUntil(
        [&] {
            line = lineStartingWith(velmor.errorOutput(), start);
            return !line.empty();
        },
        timeout);
    return line.empty() ? std::string() : line.substr(start.size());
}

TakeFile readOrFail(const std::string& path) {
    std::string failure;
    const auto file = readTakeFile(path, failure);
    if (!file)
        ADD_FAILURE() << failure;
    return file.value_or(TakeFile{});
}

// Whether the message is one of the exit's reset after its first: the 48 leave at one moment,
// and the JACK output hands at most 32 events to a cycle, so the rest reach the peer a cycle
// later than they left.
bool inTheResetsTail(const std::vector<MidiEvent>& received, std::size_t i) {
    const auto isReset = [&](std::size_t at) {
        const MidiBytes& bytes = received[at].bytes;
        return bytes.size() == 3 && (bytes[0] & 0xF0) == 0xB0 && bytes[2] == 0 &&
               (bytes[1] == 64 || bytes[1] == 120 || bytes[1] == 123);
    };
    return i > 0 && isReset(i) && isReset(i - 1);
}

// The file holds what the peer received, in its order, each message at its frame once the
// constant distance between the two clocks is taken away. The file's own times are exact to
// 0.5 ms (test_takes); the peer's frames come from the dummy driver's wake-ups, which a busy
// machine makes late, and a note sent while the output still opens waits for it. So what is
// asserted here is that no message is off by more than kGross (a wrong tempo or resolution
// is off by far more within a bar), and the largest distance is printed: how close they come
// is the benchmark's to measure, against its 1 ms.
constexpr double kGross = 0.05;
void expectAsThePeerReceived(const TakeFile& file, const std::vector<MidiEvent>& received,
                             const JackServer& server) {
    ASSERT_EQ(file.messages(), bytesOf(received));
    const double rate = server.sampleRate();
    const std::vector<double> times = file.messageTimes();
    std::vector<std::pair<std::size_t, double>> offsets;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (!inTheResetsTail(received, i))
            offsets.emplace_back(i, times[i] - static_cast<double>(received[i].frame) / rate);
    std::vector<double> sorted;
    for (const auto& [i, offset] : offsets)
        sorted.push_back(offset);
    std::sort(sorted.begin(), sorted.end());
    const double constant = sorted[sorted.size() / 2];
    double largest = 0;
    for (const auto& [i, offset] : offsets) {
        largest = std::max(largest, std::abs(offset - constant));
        EXPECT_NEAR(offset, constant, kGross) << "message " << i << " of " << times.size();
    }
    std::cout << "takes: " << offsets.size() << " messages, the largest distance from the peer's "
              << "frame " << largest * 1000 << " ms\n";
}

// Keys clicked and typed, and a bar of the accompaniment over D minor; returns once the peer
// has all of it.
void play(RunningVelmor& velmor) {
    for (const char* key : {"cmddo", "cmdmi", "cmdsol"})
        ASSERT_TRUE(velmor.click(key)) << key;
    ASSERT_TRUE(velmor.type("asd"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(6, 10s));
    for (const char* control : {"optDm", "optPerformance(0)", "cmdMelodyStart"})
        ASSERT_TRUE(velmor.click(control)) << control;
    ASSERT_TRUE(velmor.dump()->waitForEvents(6 + 7, 10s)) << "the accompaniment does not play";
    ASSERT_TRUE(velmor.click("cmdMelodyEnd"));
    ASSERT_TRUE(velmor.type("f"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto events = velmor.dump()->events();
            return !events.empty() && events.back().bytes == MidiBytes{0x90, 60, 127};
        },
        10s))
        << "the last note did not come";
}

enum class Ending { ExitButton, CloseBox, Sigterm, Sigint, Sighup };

class EveryEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(EveryEnd, KeepsTheTakeAsThePeerReceivedIt) {
    RunningVelmor velmor;
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_NO_FATAL_FAILURE(play(velmor));
    switch (GetParam()) {
    case Ending::ExitButton:
        ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
        break;
    case Ending::CloseBox: {
        ASSERT_TRUE(velmor.xdo().closeWindow(velmor.window()));
        ASSERT_TRUE(velmor.dismissBox(10s)) << "no closing box";
        const auto status = velmor.waitForExit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        break;
    }
    case Ending::Sigterm:
    case Ending::Sigint:
    case Ending::Sighup: {
        const int sig = GetParam() == Ending::Sigterm  ? SIGTERM
                        : GetParam() == Ending::Sigint ? SIGINT
                                                       : SIGHUP;
        ::kill(velmor.pid(), sig);
        const auto status = velmor.waitForExit(10s);
        ASSERT_TRUE(status) << "the signal did not end it";
        EXPECT_EQ(*status, 128 + sig) << "it ends as the signal would";
        // Silenced as at every exit, without the box.
        break;
    }
    }
    const std::string path = pathSaid(velmor, kKept);
    ASSERT_FALSE(path.empty()) << velmor.errorOutput();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(velmor.takesFolder()));
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), "VELMOR"), 1u) << velmor.errorOutput();
    EXPECT_TRUE(fs::is_empty(velmor.takesFolder() + "/.journal")) << "its journal stayed";

    const auto received = velmor.dump()->events();
    ASSERT_GE(received.size(), 6 + 7 + 1 + 48u) << "the notes, then the exit's reset";
    const std::vector<MidiEvent> reset(received.end() - 48, received.end());
    EXPECT_EQ(bytesOf(reset), resetMessages());
    const TakeFile file = readOrFail(path);
    EXPECT_EQ(file.format, 1);
    expectAsThePeerReceived(file, received, velmor.jack());
    EXPECT_EQ(file.markers(), std::vector<std::string>{"Dm"});
}

std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
    constexpr const char* kNames[] = {"ExitButton", "CloseBox", "Sigterm", "Sigint", "Sighup"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Takes, EveryEnd,
                         ::testing::Values(Ending::ExitButton, Ending::CloseBox, Ending::Sigterm,
                                           Ending::Sigint, Ending::Sighup),
                         endingName);

// Killed outright while the accompaniment plays, its journal is a take at the next start:
// all of it but at most its last second, up to the last whole record of a journal cut short.
TEST(Takes, KilledMidTakeItIsRecoveredAtTheNextStart) {
    TempDir data;
    RunningVelmor::Launch launch;
    launch.env["XDG_DATA_HOME"] = data.path();
    const std::string takes = data.path() + "/velmor/takes";
    RunningVelmor killed(launch);
    ASSERT_TRUE(killed.ok()) << killed.failure();
    ASSERT_TRUE(killed.click("cmddo"));
    for (const char* control : {"optAm", "optPerformance(2)", "cmdMelodyStart"})
        ASSERT_TRUE(killed.click(control)) << control;
    ASSERT_TRUE(killed.dump()->waitForEvents(20, 20s)) << "the accompaniment does not play";
    ::kill(killed.pid(), SIGKILL);
    ASSERT_TRUE(killed.waitForExit(10s));
    EXPECT_TRUE(midiFilesIn(takes).empty());
    // Another journal, damaged beyond reading, beside it: the start goes on.
    std::ofstream(takes + "/.journal/2027-01-01 00-00-00 1.journal") << "not a journal";

    RunningVelmor next(launch);
    ASSERT_TRUE(next.ok()) << next.failure();
    const std::string path = pathSaid(next, "VELMOR recovered a take cut short: ");
    ASSERT_FALSE(path.empty()) << next.errorOutput();
    EXPECT_NE(next.errorOutput().find("VELMOR found a take's journal it cannot read"),
              std::string::npos)
        << next.errorOutput();
    const TakeFile file = readOrFail(path);
    const auto messages = file.messages();
    ASSERT_FALSE(messages.empty());
    // A message still on its way to the peer at the kill has arrived by the time the take is
    // read; every one the file holds, at least.
    EXPECT_TRUE(killed.dump()->waitForEvents(messages.size(), 5s));
    const std::vector<MidiEvent> received = killed.dump()->events();
    ASSERT_LE(messages.size(), received.size());
    const std::vector<MidiEvent> kept(
        received.begin(), received.begin() + static_cast<std::ptrdiff_t>(messages.size()));
    expectAsThePeerReceived(file, kept, killed.jack());
    const double missing =
        static_cast<double>(received.back().frame - kept.back().frame) / killed.jack().sampleRate();
    EXPECT_LE(missing, 1.0) << (received.size() - kept.size()) << " messages missing";
    EXPECT_EQ(file.markers(), std::vector<std::string>{"Am"});
    ASSERT_TRUE(endsThroughTheBox(next, 10s, 10s));
}

// Ctrl+S saves the take so far into the music folder, and the take goes on.
TEST(Takes, CtrlSSavesTheTakeSoFarIntoTheMusicFolder) {
    TempDir config;
    TempDir music;
    std::ofstream(config.path() + "/user-dirs.dirs")
        << "XDG_MUSIC_DIR=\"" << music.path() << "\"\n";
    RunningVelmor::Launch launch;
    launch.env["XDG_CONFIG_HOME"] = config.path();
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(velmor.type("12"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(2, 10s));
    ASSERT_TRUE(velmor.screen().key("ctrl+s"));
    const std::string saved = pathSaid(velmor, "VELMOR saved the take so far in ");
    ASSERT_FALSE(saved.empty()) << velmor.errorOutput();
    EXPECT_EQ(fs::path(saved).parent_path(), fs::path(music.path()) / "VELMOR");
    EXPECT_EQ(readOrFail(saved).messages(),
              (std::vector<MidiBytes>{{0x90, 60, 127}, {0x90, 62, 127}}));
    ASSERT_EQ(velmor.dump()->events().size(), 2u) << "Ctrl+S played something";

    ASSERT_TRUE(velmor.type("3"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(3, 10s));
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
    const std::string kept = pathSaid(velmor, kKept);
    ASSERT_FALSE(kept.empty()) << velmor.errorOutput();
    EXPECT_EQ(readOrFail(kept).messages().size(), 3u + 48u);
    EXPECT_TRUE(fs::exists(saved)) << "the saved take was taken away";
}

// Two copies at once, one folder: two takes.
TEST(Takes, TwoCopiesAtOnceKeepTwoTakes) {
    TempDir data;
    RunningVelmor::Launch launch;
    launch.env["XDG_DATA_HOME"] = data.path();
    RunningVelmor first(launch);
    ASSERT_TRUE(first.ok()) << first.failure();
    RunningVelmor second(launch);
    ASSERT_TRUE(second.ok()) << second.failure();
    ASSERT_TRUE(first.type("1"));
    ASSERT_TRUE(second.type("5"));
    ASSERT_TRUE(first.dump()->waitForEvents(1, 10s));
    ASSERT_TRUE(second.dump()->waitForEvents(1, 10s));
    ASSERT_TRUE(endsThroughTheBox(first, 10s, 10s));
    ASSERT_TRUE(endsThroughTheBox(second, 10s, 10s));
    const std::string one = pathSaid(first, kKept);
    const std::string two = pathSaid(second, kKept);
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_NE(one, two);
    EXPECT_EQ(midiFilesIn(data.path() + "/velmor/takes").size(), 2u);
    EXPECT_EQ(readOrFail(one).messages().front(), (MidiBytes{0x90, 60, 127}));
    EXPECT_EQ(readOrFail(two).messages().front(), (MidiBytes{0x90, 67, 127}));
}

// Writes `text` into the file `path` of /proc; false when it cannot.
bool writeProc(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// An ordinary user may not mount: the test process then moves into a user and mount namespace
// of its own, keeping its user and group ids, where it may; what it starts from then on (the
// display, the JACK server, the program) sees the mount. Needs a process of one thread, as the
// test still is when it makes its filesystem.
bool mayMountAsUser() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    return writeProc("/proc/self/setgroups", "deny") &&
           writeProc("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// A filesystem of its own, mounted for the test and unmounted by it.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const std::string& options) {
        const auto mount = [&] {
            return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        };
        if (mount())
            return;
        if (errno == EPERM && ::geteuid() != 0 && mayMountAsUser() && mount())
            return;
        failure_ = std::string("cannot mount a tmpfs (as root, or in a user namespace of the "
                               "test's own): ") +
                   std::strerror(errno);
    }
    ~SmallFilesystem() {
        if (failure_.empty())
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string failure_;
};

// Fills a folder until the filesystem has no room left; the filler's path.
std::string fill(const std::string& folder) {
    const std::string filler = folder + "/filler";
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
        out.flush();
    return filler;
}

// A full disk: one line, the instrument plays on, the journal keeps trying and catches up
// once there is room, and the take is saved.
TEST(Takes, AFullFilesystemLosesNothingElse) {
    SmallFilesystem small("size=256k,mode=0777");
    ASSERT_EQ(small.failure(), "");
    fs::create_directories(small.path() + "/takes/.journal");
    const std::string filler = fill(small.path());
    RunningVelmor::Launch launch;
    launch.command = {VELMOR_BINARY, "--takes", small.path() + "/takes"};
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_FALSE(pathSaid(velmor, "VELMOR cannot keep the take's journal (").empty())
        << velmor.errorOutput();
    ASSERT_TRUE(velmor.type("1234"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(4, 10s)) << "it did not play on";
    fs::remove(filler);
    ASSERT_FALSE(pathSaid(velmor, "VELMOR keeps the take's journal again in ").empty())
        << velmor.errorOutput();
    ASSERT_TRUE(velmor.type("5"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(5, 10s));
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
    const std::string kept = pathSaid(velmor, kKept);
    ASSERT_EQ(fs::path(kept).parent_path(), fs::path(small.path() + "/takes"))
        << velmor.errorOutput();
    EXPECT_EQ(noteOns(readOrFail(kept).messages(), 1), (std::vector<int>{60, 62, 64, 65, 67}));
    EXPECT_EQ(linesStartingWith(velmor.errorOutput(), "VELMOR cannot keep"), 1u);
}

// A filesystem that takes nothing at all (mounted read-only): the take goes to the music
// folder, and nothing is half-written anywhere.
TEST(Takes, AnUnwritableFolderSendsTheTakeWhereItCanGo) {
    SmallFilesystem readOnly("size=64k,ro");
    ASSERT_EQ(readOnly.failure(), "");
    TempDir config;
    TempDir music;
    std::ofstream(config.path() + "/user-dirs.dirs")
        << "XDG_MUSIC_DIR=\"" << music.path() << "\"\n";
    RunningVelmor::Launch launch;
    launch.env["XDG_DATA_HOME"] = readOnly.path();
    launch.env["XDG_CONFIG_HOME"] = config.path();
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_FALSE(pathSaid(velmor, "VELMOR cannot keep the take's journal (").empty())
        << velmor.errorOutput();
    ASSERT_TRUE(velmor.type("1"));
    ASSERT_TRUE(velmor.dump()->waitForEvents(1, 10s));
    ASSERT_TRUE(endsThroughTheBox(velmor, 10s, 10s));
    const std::string kept = pathSaid(velmor, kKept);
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(music.path()) / "VELMOR")
        << velmor.errorOutput();
    EXPECT_EQ(noteOns(readOrFail(kept).messages(), 1), std::vector<int>{60});
    EXPECT_EQ(midiFilesIn(music.path() + "/VELMOR").size(), 1u);
}

} // namespace
} // namespace velmor::test
