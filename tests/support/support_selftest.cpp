// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The fixtures that the end-to-end and MIDI tests stand on: if one of these fails, the
// failures of the program's own tests say nothing.
#include "tests/support/AlsaCapture.h"
#include "tests/support/AudioCapture.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/HeardOnset.h"
#include "tests/support/JackClock.h"
#include "tests/support/JackKeyboard.h"
#include "tests/support/JackServer.h"
#include "tests/support/NoSound.h"
#include "tests/support/ProcStats.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramLog.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Tone.h"
#include "tests/support/XTestKeys.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib defines macros (None, Bool, Status) that other headers do not expect.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

// True once `pid` has ended: no such process, or a zombie left for init to reap.
bool processGone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::vector<std::string> jackFilesOf(const std::string& server) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string file = entry.path().filename().string();
        if (file.find("_" + server + "_") != std::string::npos)
            files.push_back(file);
    }
    return files;
}

TEST(ProcessTest, ReportsExitStatusTimeOutAndSignal) {
    Process exits({"sh", "-c", "exit 3"});
    EXPECT_EQ(exits.wait(5s), 3);

    Process sleeper({"sleep", "60"});
    EXPECT_EQ(sleeper.wait(50ms), std::nullopt);
    EXPECT_TRUE(sleeper.running());
    sleeper.signal(SIGKILL);
    EXPECT_EQ(sleeper.wait(5s), 128 + SIGKILL);
    EXPECT_FALSE(sleeper.running());

    EXPECT_THROW(Process({"velmor-no-such-program"}), std::runtime_error);

    const auto echoed = runProgram({"sh", "-c", "echo \"$VELMOR_PROBE\"; echo oops >&2"},
                                   {{"VELMOR_PROBE", "a b"}}, 5s);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->status, 0);
    EXPECT_EQ(echoed->out, "a b\n");
    EXPECT_EQ(echoed->err, "oops\n");
}

TEST(ProcessTest, StopEndsTheWholeGroupEvenWhenTermIsIgnored) {
    TempDir dir;
    const std::string pidFile = dir.path() + "/pid";
    Process stubborn({"sh", "-c", "trap '' TERM; sleep 60 & echo $! > " + pidFile + "; wait"});
    ASSERT_TRUE(waitUntil([&] { return readFile(pidFile).find('\n') != std::string::npos; }, 5s));
    const pid_t grandchild = std::stoi(readFile(pidFile));

    EXPECT_EQ(stubborn.stop(), 128 + SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return processGone(grandchild); }, 5s))
        << "the helper the child started outlived it";
}

TEST(ProcessTest, ChildrenEndWhenTheTestBinaryDies) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t crashing = fork();
    ASSERT_GE(crashing, 0);
    if (crashing == 0) {
        // A test binary that dies without running any destructor.
        close(fds[0]);
        Process orphan({"sleep", "60"});
        const pid_t pid = orphan.pid();
        (void)!write(fds[1], &pid, sizeof pid);
        _exit(0);
    }
    close(fds[1]);
    pid_t orphan = -1;
    ASSERT_EQ(read(fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    close(fds[0]);
    int status = 0;
    waitpid(crashing, &status, 0);
    EXPECT_TRUE(waitUntil([&] { return processGone(orphan); }, 5s));
}

// A JACK server's end removes the metadata store its clients share, and a client opening it
// meanwhile gets a line of libjack's own: the program's own lines stay, in order.
TEST(ProcessTest, ProgramErrorsLeaveOutTheLinesOfLibjacksMetadataStore) {
    const struct {
        const char* written;
        const char* kept;
    } cases[] = {
        {"", ""},
        {"/dev/shm/jack_db-0/__db.001: No such file or directory\n", ""},
        {"VELMOR lost its sound: x\n/dev/shm/jack_db-1000/metadata.db: No such file or "
         "directory\nVELMOR plays again through JACK\n",
         "VELMOR lost its sound: x\nVELMOR plays again through JACK\n"},
        {"a line without its end", "a line without its end"},
        {"see /dev/shm/jack_db-0 here\n", "see /dev/shm/jack_db-0 here\n"},
    };
    TempDir dir;
    const std::string path = dir.path() + "/stderr";
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.written;
        EXPECT_EQ(readProgramErrors(path), c.kept) << c.written;
    }
}

TEST(JackServerTest, RunsUnderItsOwnNameAndLeavesNothingBehind) {
    std::string name;
    {
        JackServer server;
        ASSERT_TRUE(server.ok()) << server.log();
        name = server.name();
        EXPECT_TRUE(name.starts_with("velmor-test-")) << name;
        EXPECT_EQ(server.env().at("JACK_DEFAULT_SERVER"), name);
        const auto ports = server.ports();
        ASSERT_TRUE(ports);
        EXPECT_NE(std::find(ports->begin(), ports->end(), "system:playback_1"), ports->end());

        JackServer other;
        ASSERT_TRUE(other.ok()) << other.log();
        EXPECT_NE(other.name(), name);
    }
    EXPECT_EQ(jackPorts(name), std::nullopt) << "the server still answers";
    EXPECT_EQ(jackFilesOf(name), std::vector<std::string>{});
}

// JACK keeps 8 servers in a machine-wide registry, and a server that dies by SIGKILL keeps
// its entry. One more round than there are entries fails if the fixture does not free it.
TEST(JackServerTest, HardKilledServersGiveTheirRegistrySlotBack) {
    constexpr int kRegistrySlots = 8;
    for (int round = 0; round <= kRegistrySlots; ++round) {
        JackServer server;
        ASSERT_TRUE(server.ok()) << "round " << round << ": " << server.log();
        server.kill(SIGKILL);
        EXPECT_FALSE(server.ok()) << "round " << round;
    }
}

// NoSound's check is only as good as its probe: the probe must see what would sound.
TEST(NoSoundTest, FindsNothingToSoundOnButSeesAServerOrASocketThatIsThere) {
    const NoSound none;
    ASSERT_TRUE(none.ok()) << none.failure();
    const auto probe = [](const std::map<std::string, std::string>& env) {
        const auto run = runProgram({VELMOR_AUDIO_PROBE}, env, 10s);
        return run ? *run : RunResult{};
    };
    EXPECT_EQ(probe(none.env()).status, 0);

    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    std::map<std::string, std::string> withServer = none.env();
    withServer["JACK_DEFAULT_SERVER"] = server.name();
    const RunResult jack = probe(withServer);
    EXPECT_EQ(jack.status, 1);
    EXPECT_NE(jack.out.find("JACK server"), std::string::npos) << jack.out;

    TempDir runtime;
    std::ofstream(runtime.path() + "/pipewire-0").put('\0');
    std::map<std::string, std::string> withSocket = none.env();
    withSocket["XDG_RUNTIME_DIR"] = withSocket["PIPEWIRE_RUNTIME_DIR"] = runtime.path();
    const RunResult pipewire = probe(withSocket);
    EXPECT_EQ(pipewire.status, 1);
    EXPECT_NE(pipewire.out.find("PipeWire"), std::string::npos) << pipewire.out;
}

TEST(MidiDumpTest, ParsesDumpLines) {
    const std::string text =
        "  30464: 90 3c 7f note on  (channel  0): pitch  60, velocity 127\n"
        "  30474: 80 3c 00 note off (channel  0): pitch  60, velocity   0\n"
        "     12: b0 07 64 control change (channel  0): controller   7, value 100\n"
        "      5: c0 05\n"
        "  30484: f0 7e 7f 06 01 f7\n"
        "Cannot lock down memory area\n"
        "  40000: 90 3c"; // still being written
    const std::vector<MidiEvent> expected = {
        {30464, {0x90, 0x3c, 0x7f}},
        {30474, {0x80, 0x3c, 0x00}},
        {12, {0xb0, 0x07, 0x64}},
        {5, {0xc0, 0x05}},
        {30484, {0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7}},
    };
    const auto events = parseMidiDump(text);
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].frame, expected[i].frame) << "line " << i;
        EXPECT_EQ(events[i].bytes, expected[i].bytes) << "line " << i;
    }
}

// A minimal JACK MIDI sender: one output port, and a burst of messages written in the
// first cycle in which the port is connected.
class Sender {
public:
    struct Message {
        jack_nframes_t frame;
        std::vector<std::uint8_t> bytes;
    };

    Sender(const std::string& server, std::vector<Message> burst) : burst_(std::move(burst)) {
        jack_status_t status{};
        // A name of its own: other test processes may open senders at the same moment.
        const std::string name = "selftest_sender_" + std::to_string(getpid());
        client_ = jack_client_open(name.c_str(),
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client_ == nullptr)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Sender::process, this);
        jack_activate(client_);
    }
    ~Sender() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool ok() const { return client_ != nullptr && port_ != nullptr; }
    bool connect(const std::string& to) {
        return jack_connect(client_, jack_port_name(port_), to.c_str()) == 0;
    }
    void send() { pending_ = true; }
    bool sent() const { return !pending_; }

private:
    static int process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<Sender*>(self);
        void* buffer = jack_port_get_buffer(sender->port_, frames);
        jack_midi_clear_buffer(buffer);
        // The connection counts from the cycle in which the graph shows it.
        if (sender->pending_ && jack_port_connected(sender->port_) > 0) {
            for (const auto& m : sender->burst_)
                jack_midi_event_write(buffer, m.frame, m.bytes.data(), m.bytes.size());
            sender->pending_ = false;
        }
        return 0;
    }

    std::vector<Message> burst_;
    std::atomic<bool> pending_{false};
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
};

TEST(MidiDumpTest, ReceivesTheExactBytesAJackClientSends) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    MidiDump dump(server);
    ASSERT_TRUE(dump.ok());
    EXPECT_EQ(dump.portName(), "midi_dump:input");

    const std::vector<Sender::Message> burst = {
        {0, {0x90, 0x3c, 0x7f}},
        {10, {0x80, 0x3c, 0x00}},
        {10, {0xc0, 0x05}},
        {200, {0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7}},
    };
    Sender sender(server.name(), burst);
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(sender.connect(dump.portName()));
    // The burst goes out in one cycle. A cycle the server reports late (on a loaded machine
    // the dummy driver does not wait for a late client) never reaches the dump: then, and
    // only then, the burst is sent again.
    std::size_t before = 0;
    for (int attempt = 1;; ++attempt) {
        before = dump.events().size();
        sender.send();
        if (dump.waitForEvents(before + burst.size(), 5s))
            break;
        ASSERT_TRUE(attempt < 3 && server.log().find("XRun") != std::string::npos)
            << "the burst did not arrive\n"
            << server.log();
    }

    std::vector<MidiEvent> events = dump.events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(events.size(), burst.size());
    for (std::size_t i = 0; i < burst.size(); ++i) {
        EXPECT_EQ(events[i].bytes, burst[i].bytes) << "message " << i;
        // One cycle: the frame distances are the offsets the sender chose.
        EXPECT_EQ(events[i].frame - events[0].frame, burst[i].frame) << "message " << i;
    }

    dump.kill(SIGKILL);
    EXPECT_FALSE(dump.ok());
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto ports = server.ports();
            return ports &&
                   std::find(ports->begin(), ports->end(), "midi_dump:input") == ports->end();
        },
        5s))
        << "the killed peer's port is still listed";
}

// The keyboard the end-to-end tests play: a physical MIDI capture port of its own name, the
// events of each line in one cycle as they were given, a long system exclusive message
// whole, and its port gone once it is killed.
TEST(JackKeyboardTest, PlaysEachLineInOneCycleAndLeavesWhenKilled) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    MidiDump dump(server);
    ASSERT_TRUE(dump.ok());
    const std::string client = "keys-" + std::to_string(::getpid());
    JackKeyboard keyboard(server, client);
    ASSERT_TRUE(keyboard.ok()) << keyboard.log();
    EXPECT_EQ(keyboard.portName(), client + ":capture_1");
    ASSERT_TRUE(keyboard.connect(dump.portName())) << keyboard.log();
    EXPECT_EQ(server.connections(keyboard.portName()), std::vector<std::string>{dump.portName()});

    std::vector<std::uint8_t> sysex(1000, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    ASSERT_TRUE(keyboard.play({{0x92, 0x45, 0x40}, {0x82, 0x45, 0x00}, {0xf8}}));
    ASSERT_TRUE(keyboard.playCycles({{sysex}, {{0xc2, 0x05}}}, 5s));
    ASSERT_TRUE(dump.waitForEvents(5, 5s));
    const std::vector<MidiEvent> events = dump.events();
    ASSERT_EQ(events.size(), 5u);
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x92, 0x45, 0x40}, {0x82, 0x45, 0x00}, {0xf8}, sysex, {0xc2, 0x05}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(events[i].bytes, expected[i]) << "event " << i;
    EXPECT_EQ(events[0].frame, events[2].frame) << "one line, one cycle";
    EXPECT_LT(events[2].frame, events[3].frame);
    EXPECT_LT(events[3].frame, events[4].frame);

    keyboard.kill();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto ports = server.ports();
            return ports &&
                   std::find(ports->begin(), ports->end(), keyboard.portName()) == ports->end();
        },
        10s));
}

// A plain Xlib window, to see what the fixtures report and deliver.
class TestWindow {
public:
    TestWindow(const std::string& display, const std::string& title, int x, int y, int width,
               int height, unsigned long background) {
        display_ = XOpenDisplay(display.c_str());
        if (display_ == nullptr)
            return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      0, 0, background);
        XStoreName(display_, window_, title.c_str());
        deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteAtom_, 1);
        XSelectInput(display_, window_, ButtonPressMask | KeyPressMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~TestWindow() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool ok() const { return display_ != nullptr; }
    WindowId id() const { return window_; }
    Atom deleteAtom() const { return deleteAtom_; }
    // The next event of this type, waiting for it a bounded time.
    std::optional<XEvent> next(int type) {
        XEvent event{};
        const bool got =
            waitUntil([&] { return XCheckTypedWindowEvent(display_, window_, type, &event); }, 5s);
        return got ? std::optional<XEvent>(event) : std::nullopt;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom deleteAtom_ = 0;
};

TEST(XvfbTest, WindowsAreFoundShotAndReachedByInput) {
    Xvfb x;
    ASSERT_TRUE(x.ok()) << x.log();
    EXPECT_TRUE(x.display().size() > 1 && x.display()[0] == ':') << x.display();
    EXPECT_EQ(x.env().at("DISPLAY"), x.display());
    {
        Xvfb second;
        ASSERT_TRUE(second.ok()) << second.log();
        EXPECT_NE(second.display(), x.display());
    }

    constexpr Rgb kRed{0xff, 0x00, 0x00};
    constexpr Rgb kBlack{0x00, 0x00, 0x00};
    TestWindow window(x.display(), "support selftest", 40, 50, 120, 80, 0xff0000);
    ASSERT_TRUE(window.ok());

    const Xdo xdo(x);
    const auto found = xdo.findWindow("support selftest", 5s);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, window.id());
    EXPECT_EQ(xdo.findWindows("support"), std::vector<WindowId>{}) << "the name must match whole";
    EXPECT_EQ(xdo.windowName(*found), "support selftest");
    EXPECT_EQ(xdo.geometry(*found), (WindowGeometry{40, 50, 120, 80}));

    const auto shot = Screenshot::grab(x, 30, 40, 140, 100);
    EXPECT_EQ(shot.pixel(10, 10), kRed);  // the window's top-left pixel
    EXPECT_EQ(shot.pixel(129, 89), kRed); // its bottom-right pixel
    EXPECT_EQ(shot.pixel(9, 9), kBlack);  // the root just outside
    EXPECT_EQ(shot.pixel(130, 90), kBlack);
    EXPECT_EQ(shot.count(kRed), 120u * 80u);
    EXPECT_THROW(shot.pixel(140, 0), std::out_of_range);
    EXPECT_THROW(Screenshot::grab(x, 1270, 0, 20, 20), std::runtime_error);
    {
        TempDir dir;
        ASSERT_TRUE(shot.savePng(dir.path() + "/shot.png"));
        EXPECT_EQ(readFile(dir.path() + "/shot.png").substr(0, 4), "\x89PNG");
    }

    ASSERT_TRUE(xdo.click(40 + 30, 50 + 20));
    const auto press = window.next(ButtonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.button, 1u);
    EXPECT_EQ(press->xbutton.x, 30);
    EXPECT_EQ(press->xbutton.y, 20);

    ASSERT_TRUE(xdo.focus(*found));
    ASSERT_TRUE(xdo.key("a"));
    auto keyPress = window.next(KeyPress);
    ASSERT_TRUE(keyPress);
    EXPECT_EQ(XLookupKeysym(&keyPress->xkey, 0), static_cast<KeySym>(XK_a));
    ASSERT_TRUE(xdo.type("b"));
    keyPress = window.next(KeyPress);
    ASSERT_TRUE(keyPress);
    EXPECT_EQ(XLookupKeysym(&keyPress->xkey, 0), static_cast<KeySym>(XK_b));
    EXPECT_FALSE(xdo.key("no_such_key_name"));

    ASSERT_TRUE(xdo.closeWindow(*found));
    const auto close = window.next(ClientMessage);
    ASSERT_TRUE(close);
    EXPECT_EQ(static_cast<Atom>(close->xclient.data.l[0]), window.deleteAtom());
    EXPECT_FALSE(xdo.closeWindow(0x7ffffff)) << "no such window";
}

// The benchmark's rig, each piece on what it measures.

// The clock ties the server's frames to the steady clock within a period either way, and hears
// a keyboard's note at the frame the server has it.
TEST(JackClockTest, TiesFramesToTheSteadyClockAndHearsWhatIsSent) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    JackClock clock(server.name());
    ASSERT_TRUE(clock.ok());
    ASSERT_TRUE(waitUntil([&] { return clock.cycles().size() > 10; }, 5s));
    const std::int64_t now = steadyNowNs() - 20'000'000; // among the cycles recorded
    const auto frame = clock.steadyNsToFrame(now);
    ASSERT_TRUE(frame);
    const auto back = clock.frameToSteadyNs(*frame);
    ASSERT_TRUE(back);
    const std::int64_t periodNs = 256LL * 1'000'000'000 / 48000;
    EXPECT_LE(std::llabs(*back - now), periodNs);
    EXPECT_FALSE(clock.frameToSteadyNs(*frame + 48000 * 60)) << "beyond the cycles recorded";
    const auto cycles = clock.cycles();
    EXPECT_EQ(cycles[1].frame - cycles[0].frame, 256u);
    // JACK's clock and the steady clock run together: their difference stays.
    EXPECT_LT(std::llabs(JackClock::measureJackMinusSteadyNs() - clock.jackMinusSteadyNs()),
              1'000'000);

    const std::string client = "keys-" + std::to_string(::getpid());
    JackKeyboard keyboard(server, client);
    ASSERT_TRUE(keyboard.ok()) << keyboard.log();
    ASSERT_TRUE(clock.listen(client));
    ASSERT_TRUE(waitUntil(
        [&] {
            return !server.connections(keyboard.portName())
                        .value_or(std::vector<std::string>{})
                        .empty();
        },
        5s));
    const std::int64_t sentNs = steadyNowNs();
    ASSERT_TRUE(keyboard.play({{0x90, 0x3c, 0x64}}));
    ASSERT_TRUE(waitUntil([&] { return !clock.events().empty(); }, 5s));
    const JackClock::Event event = clock.events().front();
    EXPECT_EQ(event.size, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(event.bytes, event.bytes + 3),
              (std::vector<std::uint8_t>{0x90, 0x3c, 0x64}));
    // Dated once the cycle after it has begun.
    std::optional<std::int64_t> heardNs;
    EXPECT_TRUE(
        waitUntil([&] { return (heardNs = clock.frameToSteadyNs(event.frame)).has_value(); }, 5s));
    ASSERT_TRUE(heardNs);
    EXPECT_GT(*heardNs, sentNs - periodNs) << "heard before it was sent";
}

// A JACK client playing a sine from one server frame on, for the onset finder to find.
class ToneFrom {
public:
    ToneFrom(const std::string& server, const std::string& name) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(),
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client_ == nullptr)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ToneFrom::process, this);
        jack_activate(client_);
    }
    ~ToneFrom() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    ToneFrom(const ToneFrom&) = delete;
    ToneFrom& operator=(const ToneFrom&) = delete;
    bool ok() const { return client_ != nullptr && port_ != nullptr; }
    std::uint32_t now() const { return jack_frame_time(client_); }
    void startAt(std::uint32_t frame) { start_ = frame; }

private:
    static int process(jack_nframes_t frames, void* self) {
        auto* tone = static_cast<ToneFrom*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(tone->port_, frames));
        const std::uint32_t first = jack_last_frame_time(tone->client_);
        const std::uint32_t start = tone->start_;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const auto since = static_cast<std::int32_t>(first + i - start);
            out[i] = start != 0 && since >= 0
                         ? 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(since) /
                                           48000.0f)
                         : 0.0f;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint32_t> start_{0};
};

// The onset finder on a tone with a known first frame: found there, dated by the clock, and
// nothing found in the silence before it.
TEST(HeardOnsetTest, FindsASynthesizedToneAtTheFrameItStarts) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    JackClock clock(server.name());
    ASSERT_TRUE(clock.ok());
    const std::string name = "tone_" + std::to_string(::getpid());
    ToneFrom tone(server.name(), name);
    ASSERT_TRUE(tone.ok());
    AudioCapture tap(server, name + ":", 5s);
    ASSERT_TRUE(tap.ok()) << tap.failure();
    ASSERT_TRUE(waitUntil([&] { return tap.size() > 4800; }, 5s));
    const std::uint32_t start = tone.now() + 24000; // half a second from now
    tone.startAt(start);
    ASSERT_TRUE(tap.waitForSamples(start - tap.firstFrame() + 24000, 10s));

    const auto heard = heardOnsetAt(tap, clock, start - 4800);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->sentFrame, start - 4800);
    // The sine starts at 0: its first sample over -60 dBFS is the one after.
    EXPECT_GE(heard->frame, start);
    EXPECT_LE(heard->frame, start + 1);
    EXPECT_NEAR(heard->onset.peak, 0.5f, 0.01f);
    EXPECT_EQ(heard->onset.floor, 0.0f);
    ASSERT_TRUE(heard->steadyNs);
    EXPECT_EQ(heard->steadyNs, clock.frameToSteadyNs(heard->frame));

    const auto sentNs = clock.frameToSteadyNs(start - 4800);
    ASSERT_TRUE(sentNs);
    const auto byTime = heardOnset(tap, clock, *sentNs);
    ASSERT_TRUE(byTime);
    EXPECT_EQ(byTime->frame, heard->frame);
    EXPECT_FALSE(heardOnsetAt(tap, clock, start - 19200)) << "0.4 s before the tone";
}

// /proc's counters on a busy child and an idle one: the CPU each thread used, their wakes,
// the memory; and the statistics taken of them.
TEST(ProcStatsTest, CountsAChildsThreadsAndTheirCpu) {
    Process busy({"sh", "-c", "while :; do :; done"});
    Process idle({"sleep", "60"});
    // The sleeper counted from its sleep on: started, and asleep in its own program.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string stat = readFile("/proc/" + std::to_string(idle.pid()) + "/stat");
            return stat.find("(sleep) S") != std::string::npos;
        },
        5s));
    const ProcSample before = sampleProcess(busy.pid());
    const ProcSample idleBefore = sampleProcess(idle.pid());
    // A tenth of a second on a CPU, however loaded the machine is.
    ProcSample after;
    ASSERT_TRUE(waitUntil(
        [&] {
            after = sampleProcess(busy.pid());
            const auto d = threadDeltas(before, after, busy.pid());
            return !d.empty() && d[0].runNs > 100'000'000;
        },
        20s));
    const ProcSample idleAfter = sampleProcess(idle.pid());

    ASSERT_EQ(after.threads.size(), 1u);
    EXPECT_EQ(after.threads[0].comm, "sh");
    EXPECT_GT(after.rssKb, 0u);
    EXPECT_GT(after.steadyNs, before.steadyNs);
    const auto deltas = threadDeltas(before, after, busy.pid());
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0].tid, busy.pid());
    // The same time counted in clock ticks, and no sleep in a busy loop.
    EXPECT_GT(deltas[0].ticks, 0u);
    EXPECT_EQ(deltas[0].wakes, 0u);
    const auto idleDeltas = threadDeltas(idleBefore, idleAfter, idle.pid());
    ASSERT_EQ(idleDeltas.size(), 1u);
    EXPECT_LT(idleDeltas[0].runNs, 10'000'000u);
    EXPECT_EQ(idleDeltas[0].wakes, 0u) << "asleep all along";

    EXPECT_GT(residentKb(idle.pid()), 0u);
    EXPECT_GT(statusKb(idle.pid(), "VmRSS"), 0u);
    EXPECT_EQ(statusKb(idle.pid(), "NoSuchField"), 0u);
    const ProcSample read = parseSample(formatSample(after));
    ASSERT_EQ(read.threads.size(), 1u);
    EXPECT_EQ(read.threads[0].tid, after.threads[0].tid);
    EXPECT_EQ(read.threads[0].runNs, after.threads[0].runNs);
    EXPECT_EQ(read.threads[0].voluntary, after.threads[0].voluntary);
    EXPECT_EQ(read.threads[0].comm, "sh");

    const auto policies = schedulingOfThreads(idle.pid());
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policyText(policies[0]), "SCHED_OTHER");
    EXPECT_FALSE(realTime(policies[0]));

    struct Case {
        std::vector<double> values;
        double p;
        std::optional<double> expected;
    };
    for (const Case& c : std::vector<Case>{{{}, 50, std::nullopt},
                                           {{3, 1, 2}, 50, 2},
                                           {{3, 1, 2}, 100, 3},
                                           {{1, 2, 3, 4}, 50, 2},
                                           {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 90, 9}})
        EXPECT_EQ(percentile(c.values, c.p), c.expected) << c.p;
    EXPECT_EQ(samplesFor(50), 1u);
    EXPECT_EQ(samplesFor(90), 10u);
    EXPECT_EQ(samplesFor(99), 100u);
}

// The frame watcher on real windows: only the first drawing into the window of its title,
// after the start it was given.
TEST(FirstFrameTest, TimesTheFirstDrawingOfTheWindowTitledSo) {
    Xvfb x;
    ASSERT_TRUE(x.ok()) << x.log();
    FirstFrame watcher(x.display());
    ASSERT_TRUE(watcher.ok());
    std::unique_ptr<TestWindow> other;
    std::unique_ptr<TestWindow> wanted;
    const auto ns = watcher.measure(
        [&] {
            other = std::make_unique<TestWindow>(x.display(), "other", 0, 0, 50, 50, 0x00ff00);
            wanted =
                std::make_unique<TestWindow>(x.display(), "first frame", 60, 0, 50, 50, 0xff0000);
        },
        "first frame", 5s);
    ASSERT_TRUE(ns);
    EXPECT_GT(*ns, 0);
    EXPECT_LT(*ns, 5'000'000'000);
    EXPECT_EQ(watcher.window(), wanted->id());
    EXPECT_FALSE(watcher.measure([] {}, "no such window", 200ms));
    EXPECT_EQ(watcher.window(), 0u);
}

// Keys through XTEST reach the focused window, pressed and released, stamped before they
// left; the player trying the keys presses the onset keys in turn.
TEST(XTestKeysTest, PressesReachTheFocusedWindowInTurn) {
    Xvfb x;
    ASSERT_TRUE(x.ok()) << x.log();
    TestWindow window(x.display(), "keys", 0, 0, 100, 100, 0xffffff);
    ASSERT_TRUE(window.ok());
    XTestKeys keys(x.display());
    ASSERT_TRUE(keys.ok());
    keys.focus(window.id());
    const std::int64_t before = steadyNowNs();
    const std::int64_t pressed = keys.key('s', true);
    EXPECT_GE(pressed, before);
    EXPECT_LE(pressed, steadyNowNs());
    keys.key('s', false);
    auto press = window.next(KeyPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), static_cast<KeySym>(XK_s));

    {
        KeepTyping player(keys, 20ms);
        for (const char expected : std::string(kOnsetKeys).substr(0, 3)) {
            auto next = window.next(KeyPress);
            ASSERT_TRUE(next);
            const char name[2] = {expected, '\0'};
            EXPECT_EQ(XLookupKeysym(&next->xkey, 0), XStringToKeysym(name));
        }
    }
}

// The null device's capture: zeros, read period by period, each read dated on the steady
// clock in the order of the samples.
TEST(AlsaCaptureTest, ReadsADeviceAndDatesItsSamples) {
    const std::int64_t before = steadyNowNs();
    AlsaCapture capture("null", 48000, 2);
    ASSERT_TRUE(capture.ok()) << capture.failure();
    EXPECT_EQ(capture.rate(), 48000u);
    EXPECT_GT(capture.period(), 0u);
    EXPECT_GE(capture.buffer(), capture.period());
    ASSERT_TRUE(waitUntil([&] { return capture.samples().size() > 4800; }, 5s));
    const auto samples = capture.samples();
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0; }));
    const auto first = capture.timeOf(0);
    const auto last = capture.timeOf(samples.size() - 1);
    ASSERT_TRUE(first && last);
    EXPECT_GE(*first, before - 1'000'000'000);
    EXPECT_LE(*last, steadyNowNs());
    EXPECT_LE(*first, *last);
    const auto index = capture.indexAt(*last);
    ASSERT_TRUE(index);
    EXPECT_LE(*index, samples.size() - 1);
    EXPECT_FALSE(capture.timeOf(samples.size() * 100));
}

// The benchmark's log of its build of the program read back, notes found by phase; what the
// program says at its exit.
TEST(ProgramLogTest, ReadsTheLogAndTheProgramsLines) {
    TempDir dir;
    {
        std::ofstream log(dir.path() + "/log.txt");
        log << "S main 100\nP clicks 1000\nN 999 9453712 -1\nN 1500 9453712 3\nI 1400 c\n"
               "K 1450 R\nN 2000 8405056 -1\nE clicks 2000\nT 2500\nN 2600 1 0\n";
    }
    const ProgramLog log = readLog(dir.path() + "/log.txt");
    ASSERT_EQ(log.notes.size(), 4u);
    EXPECT_EQ(log.notes[1].message, 9453712u);
    EXPECT_EQ(log.notes[1].period, 3);
    EXPECT_EQ(log.ticks, std::vector<std::int64_t>{2500});
    ASSERT_EQ(log.inputs.size(), 1u);
    EXPECT_EQ(log.inputs[0].kind, 'c');
    ASSERT_EQ(log.keyEvents.size(), 1u);
    EXPECT_EQ(log.keyEvents[0].kind, 'R');
    EXPECT_EQ(log.startup.at(0), (std::pair<std::string, std::int64_t>{"main", 100}));
    EXPECT_EQ(notesIn(log, "clicks"), (std::pair<std::size_t, std::size_t>{1, 3}));

    EXPECT_EQ(droppedCount("VELMOR dropped 12 notes on the way to its synthesizer\n"), 12);
    EXPECT_EQ(droppedCount("nothing dropped"), std::nullopt);
    EXPECT_TRUE(isNoteOn(MidiEvent{0, {0x93, 0x40, 0x01}}));
    EXPECT_FALSE(isNoteOn(MidiEvent{0, {0x83, 0x40, 0x00}}));
}

} // namespace
} // namespace velmor::test
