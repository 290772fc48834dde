// Sound on the desktops people have, heard in the test guest (tests/support/guest): a real
// kernel ALSA sequencer, a loopback sound card whose capture side gives back what is played,
// and PipeWire as desktops run it (pipewire-session.sh). The program runs under Xvfb and is
// played with xdotool, as a user plays it; what the card or the sound server plays is
// recorded by its own tool (arecord, parecord) and measured.
//
// Each suite is one guest's scenario (CMakeLists.txt): they change the machine (a package
// installed, servers started) and expect the guest's sound card and sequencer, so they do not
// run on the host.
#include "tests/e2e/RunningVelmor.h"
#include "tests/sound/Tone.h"
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the recorders write: 16-bit little-endian stereo at 48 kHz.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// A440, the LA key: semitone 9 above middle C.
constexpr double kLaHz = 440.0;
constexpr int kLaNote = 69;
// Louder than this is sound; FluidSynth plays a full-velocity piano note around 0.1.
constexpr float kAudible = 1e-3f;
// Everything is slower under emulation: FluidSynth loading its soundfont, a window showing.
constexpr auto kSlow = 90s;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : lines(text))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

// ---- Processes of the guest, as /proc shows them ----

struct RunningProcess {
    pid_t pid = 0;
    std::vector<std::string> argv;
    std::string exe;
};

std::vector<std::string> nulSeparated(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, '\0');)
        words.push_back(word);
    return words;
}

// The processes whose program file is `exe`, or whose name (comm) is `name`.
std::vector<RunningProcess> processes(const std::string& name, const std::string& exe = {}) {
    std::vector<RunningProcess> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm = readFile(entry.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        RunningProcess process;
        process.pid = std::stoi(pid);
        process.exe = fs::read_symlink(entry.path() / "exe", ec).string();
        if (!exe.empty() ? process.exe == exe : comm == name) {
            process.argv = nulSeparated(readFile(entry.path().string() + "/cmdline"));
            if (!process.argv.empty()) // a zombie has none: it is gone but for its status
                found.push_back(process);
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The words that follow `option` on a command line, each time it is there.
std::vector<std::string> optionValues(const std::vector<std::string>& argv,
                                      const std::string& option) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == option)
            values.push_back(argv[i + 1]);
    return values;
}

std::vector<std::string> environmentOf(pid_t pid) {
    return nulSeparated(readFile("/proc/" + std::to_string(pid) + "/environ"));
}

// ---- The sound, recorded ----

// A recorder (arecord, parecord) writing raw samples to its standard output, which goes to a
// file: the file's size tells how far the recording has come, so that now() places a moment
// of the test (a click) among the samples, a recorder's buffer late at most.
class Recording {
public:
    explicit Recording(const std::vector<std::string>& argv) : path_(dir_.path() + "/audio.raw") {
        Process::Options options;
        options.stdoutPath = path_;
        options.stderrPath = dir_.path() + "/stderr";
        recorder_ = std::make_unique<Process>(argv, options);
    }

    // The recorder runs and its samples have begun to come.
    bool start(std::chrono::milliseconds timeout) {
        return waitUntil([&] { return now() > 0 || !recorder_->running(); }, timeout) &&
               recorder_->running();
    }
    std::size_t now() const {
        std::error_code ec;
        const auto size = fs::file_size(path_, ec);
        return ec ? 0 : size / (2 * kChannels);
    }
    bool waitForSamples(std::size_t end, std::chrono::milliseconds timeout) const {
        return waitUntil([&] { return now() >= end; }, timeout);
    }
    // The samples so far from `from` on, the channels mixed to one, in -1..1. Read in one
    // piece, and only from `from`: under emulation, a poll that read all of the file byte by
    // byte would notice a sound seconds late.
    std::vector<float> samples(std::size_t from = 0) const {
        const std::size_t end = now();
        if (end <= from)
            return {};
        std::string bytes((end - from) * 2 * kChannels, '\0');
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from * 2 * kChannels));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        std::vector<float> mono(bytes.size() / (2 * kChannels));
        for (std::size_t frame = 0; frame < mono.size(); ++frame) {
            float sum = 0.0f;
            for (int channel = 0; channel < kChannels; ++channel) {
                const std::size_t at = (frame * kChannels + channel) * 2;
                const auto value =
                    static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                              (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
                sum += static_cast<float>(value) / 32768.0f;
            }
            mono[frame] = sum / kChannels;
        }
        return mono;
    }
    std::string log() const { return readFile(dir_.path() + "/stderr"); }

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<Process> recorder_;
};

// The loopback card's capture side: what is played on hw:Loopback,0 comes back on
// hw:Loopback,1. The plug device converts from whatever format the player opened it with.
std::vector<std::string> loopbackRecorder() {
    return {"arecord",
            "-q",
            "-D",
            "plughw:Loopback,1,0",
            "-f",
            "S16_LE",
            "-r",
            "48000",
            "-c",
            "2",
            "-t",
            "raw",
            "--buffer-time=200000",
            "--period-time=50000"};
}

// PipeWire's sink as its PulseAudio face shows it: its monitor records what it plays.
std::vector<std::string> sinkRecorder() {
    const char* sink = std::getenv("VELMOR_TEST_SINK");
    return {"parecord",
            "--raw",
            "--format=s16le",
            "--rate=48000",
            "--channels=2",
            "--latency-msec=50",
            "--device=" + std::string(sink ? sink : "@DEFAULT_SINK@") + ".monitor"};
}

// ---- The program on a virtual screen ----

// A command that shows VELMOR's window (the program, a launcher, the program under pw-jack)
// on an Xvfb of its own, played through xdotool. The command's process group is stopped at
// the end, FluidSynth with it.
class OnScreen {
public:
    OnScreen(const std::vector<std::string>& command, const std::map<std::string, std::string>& env)
        : xdo_(xvfb_) {
        if (!xvfb_.ok()) {
            failure_ = "Xvfb: " + xvfb_.log();
            return;
        }
        Process::Options options;
        options.env = xvfb_.env();
        options.env["XDG_RUNTIME_DIR"] = runtime();
        for (const auto& [name, value] : env)
            options.env[name] = value;
        options.stdoutPath = dir_.path() + "/stdout";
        options.stderrPath = dir_.path() + "/stderr";
        const auto launched = std::chrono::steady_clock::now();
        process_ = std::make_unique<Process>(command, options);
        window_ = xdo_.findWindow("VELMOR", kSlow);
        // A figure for the report, never a condition: the guest is emulated.
        std::cout
            << command.front() << ": the window " << (window_ ? "showed" : "had not shown")
            << " after "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count()
            << " s\n";
        if (!window_) {
            failure_ = "the window did not appear";
            return;
        }
        if (const auto geometry = xdo_.geometry(*window_))
            geometry_ = *geometry;
        else
            failure_ = "no geometry for the window";
    }

    bool ok() const { return failure_.empty(); }
    // Why it did not come up, with what the command printed.
    std::string failure() const { return failure_ + "\nstderr:\n" + errorOutput(); }
    pid_t pid() const { return process_ ? process_->pid() : 0; }
    static std::string runtime() {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        return dir ? dir : "/run/user/0";
    }

    bool click(const std::string& control) const {
        const auto centre = controlCentre(control);
        return centre && xdo_.click(geometry_.x + centre->first, geometry_.y + centre->second);
    }
    // The box that E X I T brings up: a second window titled VELMOR.
    std::optional<WindowId> box() const {
        for (WindowId id : xdo_.findWindows("VELMOR"))
            if (id != window_.value_or(0))
                return id;
        return std::nullopt;
    }
    bool waitForBox(std::chrono::milliseconds timeout) const {
        return waitUntil([&] { return box().has_value(); }, timeout);
    }
    bool dismissBox() const {
        const auto id = box();
        return id && xdo_.focus(*id) && xdo_.key("Return");
    }
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        return process_ ? process_->wait(timeout) : std::nullopt;
    }
    std::string errorOutput() const { return readFile(dir_.path() + "/stderr"); }

private:
    Xvfb xvfb_;
    Xdo xdo_;
    TempDir dir_;
    std::unique_ptr<Process> process_;
    std::optional<WindowId> window_;
    WindowGeometry geometry_;
    std::string failure_;
};

// The FluidSynth logs that with-synth left in the runtime directory, for a failure message.
std::string synthLogs() {
    std::string logs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(OnScreen::runtime(), ec))
        if (entry.path().filename().string().starts_with("velmor-fluidsynth."))
            logs += "\n" + entry.path().string() + ":\n" + readFile(entry.path().string());
    return logs;
}

// The one FluidSynth that runs, waited for.
std::optional<RunningProcess> theSynthesizer() {
    std::vector<RunningProcess> found;
    waitUntil([&] { return !(found = processes("fluidsynth")).empty(); }, 10s);
    if (found.size() != 1)
        return std::nullopt;
    return found.front();
}

// How LA sounded and how the exit silenced it.
struct Heard {
    std::optional<double> hz;
    double tone = 0;       // RMS of the steady part of the note
    double beforeExit = 0; // RMS of the 0.1 s before E X I T was clicked
    double afterExit = 0;  // RMS of 1.0 to 1.5 s after the closing box showed
    int status = -1;       // the command's exit status
};

// Where a recording is kept for a person to listen to, when the guest has a results share.
std::string keep(const std::vector<float>& audio, const std::string& name) {
    std::error_code ec;
    if (!fs::is_directory(VELMOR_DESKTOP_RESULTS, ec))
        return "(not kept)";
    const std::string path = std::string(VELMOR_DESKTOP_RESULTS) + "/" + name + ".wav";
    return writeWav(path, audio, kRate) ? path : "(not written)";
}

// Clicks LA, lets it sound half a second, clicks E X I T while it still sounds, waits a
// second and a half with the closing box up (the program, and with it FluidSynth, still
// runs), closes the box and waits for the command to end. The reset goes out before the box
// shows; FluidSynth's reverb rings on for a moment after it. On PipeWire's JACK, which now and
// then loses a note on the way, `secondClick` clicks LA once more when the first is not heard
// within 10 s.
void playLaThenExit(OnScreen& velmor, const Recording& recording, const std::string& name,
                    Heard& heard, bool secondClick = false) {
    const auto frames = [](double s) { return static_cast<std::size_t>(s * kRate); };
    const auto began = std::chrono::steady_clock::now();
    const auto phase = [&](const char* what) {
        std::cout << name << ": " << what << " at "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
                  << " s, " << double(recording.now()) / kRate << " s recorded\n";
    };
    phase("click on LA");
    std::size_t clicked = recording.now();
    ASSERT_TRUE(velmor.click("cmdla"));
    std::optional<std::size_t> start;
    const auto heardWithin = [&](std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                start = onset(recording.samples(clicked), kAudible);
                if (start)
                    *start += clicked;
                return start.has_value();
            },
            timeout);
    };
    if (secondClick && !heardWithin(10s)) {
        phase("the first note was lost on the way; click on LA once more");
        clicked = recording.now();
        ASSERT_TRUE(velmor.click("cmdla"));
    }
    ASSERT_TRUE(start || heardWithin(30s))
        << "no sound after a click on LA\n"
        << velmor.errorOutput() << synthLogs() << recording.log();
    phase("onset found");
    ASSERT_TRUE(recording.waitForSamples(*start + frames(0.5), 30s)) << recording.log();
    phase("click on E X I T");
    const std::size_t exitClicked = recording.now();
    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.waitForBox(30s)) << "no closing box\n" << velmor.errorOutput();
    const std::size_t boxShown = recording.now();
    phase("closing box");
    ASSERT_TRUE(recording.waitForSamples(boxShown + frames(1.5), 30s)) << recording.log();
    EXPECT_FALSE(processes("fluidsynth").empty()) << "FluidSynth ended before the program";
    ASSERT_TRUE(velmor.dismissBox());
    const auto status = velmor.waitForExit(60s);
    ASSERT_TRUE(status) << "the command did not end with the program";
    heard.status = *status;
    phase("ended");

    const std::vector<float> audio = recording.samples();
    const std::span<const float> all(audio);
    // Past the attack, where the piano tone is steady enough to have one period.
    const auto steady = all.subspan(*start + frames(0.1), frames(0.3));
    heard.hz = fundamental(steady, kRate);
    heard.tone = rms(steady);
    heard.beforeExit = rms(all.subspan(exitClicked - frames(0.1), frames(0.1)));
    heard.afterExit = rms(all.subspan(boxShown + frames(1.0), frames(0.5)));
    std::cout << name << ": LA " << (heard.hz ? std::to_string(*heard.hz) : "no pitch")
              << " Hz, level " << heard.tone << " after the onset, " << heard.beforeExit
              << " before the exit, " << heard.afterExit
              << " a second after the closing box showed; audio " << keep(audio, name) << "\n";
}

// What every sounding scenario asks of the note and of the end.
void expectLaHeardThenSilenced(const Heard& heard, const std::string& terminal) {
    ASSERT_TRUE(heard.hz) << "no clear pitch in the tone";
    EXPECT_NEAR(*heard.hz, kLaHz, kLaHz * 0.01);
    EXPECT_GT(heard.beforeExit, kAudible) << "the tone had faded before the exit";
    // A piano note left to ring fades by some 20 dB in that time; the reset takes it below 40.
    EXPECT_LT(heard.afterExit, 0.01 * heard.beforeExit) << "the exit did not silence the note";
    EXPECT_EQ(heard.status, 0) << terminal;
    // with-synth stopped FluidSynth with the program, and said nothing.
    EXPECT_TRUE(waitUntil([] { return processes("fluidsynth").empty(); }, 10s))
        << "FluidSynth still runs after the program ended";
    EXPECT_TRUE(linesWith(terminal, "no sound").empty()) << terminal;
    EXPECT_TRUE(linesWith(terminal, "fluidsynth").empty()) << terminal;
}

// The ALSA sequencer's clients that take MIDI, by name.
std::vector<std::string> sequencerDestinations() {
    const auto listing = runProgram({"aconnect", "-o"}, {}, 30s);
    std::vector<std::string> names;
    if (!listing)
        return names;
    for (const std::string& line : lines(listing->out))
        if (line.starts_with("client ")) {
            const auto from = line.find('\'');
            names.push_back(line.substr(from + 1, line.find('\'', from + 1) - from - 1));
        }
    return names;
}

// ---------------------------------------------------------------------------------------
// Plain ALSA: the loopback as the only card, no sound server, "Midi Through" the only port.

TEST(AlsaDesktop, WithSynthPlaysLaOnTheSequencerThroughAlsaAndTheExitSilencesIt) {
    ASSERT_EQ(sequencerDestinations(), std::vector<std::string>{"Midi Through"})
        << "the guest should list Midi Through alone";
    ASSERT_FALSE(fs::exists("/etc/alsa/conf.d/99-pipewire-default.conf"))
        << "ALSA's default device goes to PipeWire: not a plain ALSA desktop";
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor({VELMOR_WITH_SYNTH, VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << synthLogs();
    const auto synth = theSynthesizer();
    ASSERT_TRUE(synth) << "not one FluidSynth runs";
    EXPECT_EQ(optionValues(synth->argv, "-m"), std::vector<std::string>{"alsa_seq"})
        << joined(synth->argv);
    EXPECT_EQ(optionValues(synth->argv, "-a"), std::vector<std::string>{"alsa"})
        << joined(synth->argv);

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, "alsa-with-synth", heard));
    expectLaHeardThenSilenced(heard, velmor.errorOutput());
}

// ---------------------------------------------------------------------------------------
// PipeWire with its PulseAudio face, and the sequencer (pipewire-session.sh).

TEST(PipeWireDesktop, WithSynthGivesFluidSynthThePulseAudioFaceAndLaIsHeard) {
    ASSERT_NE(std::getenv("VELMOR_TEST_SINK"), nullptr) << "run in pipewire-session.sh";
    Recording recording(sinkRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor({VELMOR_WITH_SYNTH, VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << synthLogs();
    const auto synth = theSynthesizer();
    ASSERT_TRUE(synth) << "not one FluidSynth runs";
    EXPECT_EQ(optionValues(synth->argv, "-m"), std::vector<std::string>{"alsa_seq"})
        << joined(synth->argv);
    EXPECT_EQ(optionValues(synth->argv, "-a"), std::vector<std::string>{"pulseaudio"})
        << joined(synth->argv);

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, "pipewire-pulse", heard));
    expectLaHeardThenSilenced(heard, velmor.errorOutput());
}

// ---------------------------------------------------------------------------------------
// PipeWire without an ALSA sequencer: JACK through PipeWire (pipewire-session.sh, no-seq).

// jack_midi_dump on PipeWire's JACK, as the peer: its port is "midi_dump:input".
class PipeWireMidiDump {
public:
    PipeWireMidiDump() {
        Process::Options options;
        options.stdoutPath = dir_.path() + "/stdout";
        options.stderrPath = dir_.path() + "/stderr";
        // Line-buffered: jack_midi_dump's output goes to a file.
        process_ = std::make_unique<Process>(
            std::vector<std::string>{"pw-jack", "stdbuf", "-oL", "jack_midi_dump", "-a",
                                     "midi_dump"},
            options);
    }
    // Whether the port is listed, at the longest `timeout`.
    bool waitForPort(std::chrono::milliseconds timeout) const {
        return waitUntil(
            [] {
                const auto ports = runProgram({"pw-jack", "jack_lsp"}, {}, 30s);
                return ports && ports->out.find("midi_dump:input") != std::string::npos;
            },
            timeout);
    }
    std::vector<MidiEvent> events() const {
        return parseMidiDump(readFile(dir_.path() + "/stdout"));
    }
    std::string errorOutput() const { return readFile(dir_.path() + "/stderr"); }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

// PipeWire's links as pw-link lists them, for a failure message.
std::string pipeWireLinks() {
    const auto listed = runProgram({"pw-link", "-l", "-I"}, {}, 30s);
    return listed ? "pw-link -l:\n" + listed->out + listed->err : "pw-link did not answer\n";
}

TEST(PipeWireJack, PwJackProgramReachesPwJackMidiDumpAndExitEndsIt) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    PipeWireMidiDump dump;
    ASSERT_TRUE(dump.waitForPort(kSlow))
        << "jack_midi_dump's port is not listed on PipeWire's JACK\n"
        << dump.errorOutput();

    OnScreen velmor({"pw-jack", VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    // PipeWire makes the link a while after the program asked for it (seconds, under
    // emulation); a player's first click comes later than a test's.
    std::string links;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto listed = runProgram({"pw-jack", "jack_lsp", "-c"}, {}, 30s);
            links = listed ? listed->out : "";
            // jack_lsp -c: a port, then each port linked to it on a line of its own, indented.
            const auto all = lines(links);
            const auto at = std::find(all.begin(), all.end(), "midi_dump:input");
            return at != all.end() && at + 1 != all.end() && (at + 1)->starts_with("   VELMOR:");
        },
        30s))
        << "the program's port is not linked to jack_midi_dump's\n"
        << links;
    // PipeWire 0.3.65's JACK now and then loses an event that the program wrote into its
    // port in time (seen in about 1 of 35 guest sessions, with the note's write logged):
    // then one more click, and its note must arrive.
    std::vector<MidiEvent> events;
    const auto noteArrives = [&](std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                events = dump.events();
                return !events.empty();
            },
            timeout);
    };
    ASSERT_TRUE(velmor.click("cmdla"));
    if (!noteArrives(10s)) {
        std::cout << "pw-jack: the first note was lost on the way; clicking once more\n"
                  << pipeWireLinks();
        ASSERT_TRUE(velmor.click("cmdla"));
        ASSERT_TRUE(noteArrives(30s))
            << "no note reached jack_midi_dump, from two clicks\n"
            << velmor.errorOutput() << links << pipeWireLinks()
            << (velmor.box() ? "a second window titled VELMOR shows\n" : "");
    }
    EXPECT_EQ(events.front().bytes, (std::vector<std::uint8_t>{0x90, kLaNote, 127}));
    EXPECT_EQ(noteOns(events), std::vector<int>{kLaNote});

    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.waitForBox(30s)) << "no closing box\n" << velmor.errorOutput();
    ASSERT_TRUE(velmor.dismissBox());
    const auto status = velmor.waitForExit(10s);
    ASSERT_TRUE(status) << "the program did not end at the closing box";
    EXPECT_EQ(*status, 0) << velmor.errorOutput();
    EXPECT_EQ(velmor.errorOutput(), "");
}

// PipeWire shows a new link before the peer's end of it reads; a note sent at once could be
// lost. Many opens, each sending at once, on a guest kept busy, as a loaded desktop is.
TEST(PipeWireJack, ANoteSentAsSoonAsThePortOpensReachesThePeerOnABusyMachine) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    PipeWireMidiDump dump;
    ASSERT_TRUE(dump.waitForPort(kSlow))
        << "jack_midi_dump's port is not listed on PipeWire's JACK\n"
        << dump.errorOutput();

    std::vector<std::unique_ptr<Process>> load;
    for (int core = 0; core < 2; ++core)
        load.push_back(std::make_unique<Process>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}, Process::Options{}));
    constexpr int kOpens = 60;
    const auto sent = runProgram(
        {"pw-jack", VELMOR_SEND_AFTER_OPEN, "midi_dump:input", std::to_string(kOpens)}, {}, 150s);
    load.clear();
    ASSERT_TRUE(sent) << "send-after-open did not end";
    ASSERT_EQ(sent->status, 0) << sent->err;

    std::vector<int> expected(kOpens);
    std::iota(expected.begin(), expected.end(), 20);
    std::vector<MidiEvent> events;
    waitUntil(
        [&] {
            events = dump.events();
            return noteOns(events).size() >= expected.size();
        },
        10s);
    EXPECT_EQ(noteOns(events), expected) << pipeWireLinks();
}

TEST(PipeWireJack, LauncherAloneRunsItselfUnderPwJackAndLaIsHeard) {
    ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "the guest should have no sequencer";
    Recording recording(sinkRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor({VELMOR_WITH_SYNTH, VELMOR_BINARY}, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << synthLogs();
    const auto synth = theSynthesizer();
    ASSERT_TRUE(synth) << "not one FluidSynth runs";
    EXPECT_EQ(optionValues(synth->argv, "-m"), std::vector<std::string>{"jack"})
        << joined(synth->argv);
    // The program, a child of the launcher, runs with PipeWire's libjack.
    const auto programs = processes("", fs::canonical(VELMOR_BINARY).string());
    ASSERT_EQ(programs.size(), 1u);
    const auto environment = environmentOf(programs.front().pid);
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(), [](const std::string& e) {
        return e.starts_with("LD_LIBRARY_PATH=") && e.find("pipewire") != std::string::npos;
    })) << "the program does not run under pw-jack";

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(
        playLaThenExit(velmor, recording, "pipewire-jack-launcher", heard, /*secondClick=*/true));
    expectLaHeardThenSilenced(heard, velmor.errorOutput());
}

// ---------------------------------------------------------------------------------------
// The Debian package, installed with dpkg -i (install-package.sh), on plain ALSA.

// The command line of the installed desktop entry's Exec key, field codes left out, as a
// desktop's launcher runs it.
std::vector<std::string> desktopEntryCommand() {
    std::vector<std::string> words;
    for (const std::string& line : lines(readFile("/usr/share/applications/velmor.desktop")))
        if (line.starts_with("Exec=")) {
            std::istringstream in(line.substr(5));
            for (std::string word; in >> word;)
                if (!word.starts_with('%'))
                    words.push_back(word);
        }
    return words;
}

TEST(InstalledPackage, DesktopEntryStartsFluidSynthAndLaIsHeard) {
    const auto command = desktopEntryCommand();
    ASSERT_FALSE(command.empty()) << "no installed desktop entry with an Exec line";
    ASSERT_EQ(findProgram(command.front()), "/usr/bin/velmor");
    ASSERT_TRUE(processes("fluidsynth").empty()) << "a synthesizer runs already";
    Recording recording(loopbackRecorder());
    ASSERT_TRUE(recording.start(30s)) << recording.log();

    OnScreen velmor(command, {});
    ASSERT_TRUE(velmor.ok()) << velmor.failure() << synthLogs();
    ASSERT_TRUE(theSynthesizer()) << "not one FluidSynth runs";
    EXPECT_EQ(processes("", "/usr/libexec/velmor/velmor").size(), 1u)
        << "the installed program does not run";

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(playLaThenExit(velmor, recording, "installed", heard));
    expectLaHeardThenSilenced(heard, velmor.errorOutput());
}

// A D-Bus session bus of the test's own, with a notification service on it and dbus-monitor
// watching what is sent to that service.
class SessionBus {
public:
    SessionBus() {
        Process::Options options;
        options.stdoutPath = dir_.path() + "/address";
        options.stderrPath = dir_.path() + "/bus.log";
        bus_ = std::make_unique<Process>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            options);
        if (!waitUntil([&] { return readFile(options.stdoutPath).find('\n') != std::string::npos; },
                       30s)) {
            failure_ = "dbus-daemon gave no address: " + readFile(options.stderrPath);
            return;
        }
        address_ = lines(readFile(options.stdoutPath)).front();
        Process::Options watch;
        watch.env = env();
        watch.stdoutPath = dir_.path() + "/monitor";
        watch.stderrPath = dir_.path() + "/monitor.log";
        monitor_ = std::make_unique<Process>(
            std::vector<std::string>{"dbus-monitor", "--address", address_,
                                     "interface='org.freedesktop.Notifications'"},
            watch);
        Process::Options serve = watch;
        serve.stdoutPath = dir_.path() + "/service";
        serve.stderrPath = dir_.path() + "/service.log";
        service_ = std::make_unique<Process>(
            std::vector<std::string>{"python3", VELMOR_NOTIFICATION_SERVER}, serve);
        if (!waitUntil([&] { return readFile(serve.stdoutPath) == "ready\n"; }, 30s))
            failure_ = "the notification service did not start: " + readFile(serve.stderrPath);
        // dbus-monitor is a monitor once the bus says so.
        else if (!waitUntil(
                     [&] {
                         return readFile(options.stderrPath).find("became a monitor") !=
                                std::string::npos;
                     },
                     30s))
            failure_ = "dbus-monitor did not start: " + readFile(watch.stderrPath);
    }
    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    std::map<std::string, std::string> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    }
    std::string watched() const { return readFile(dir_.path() + "/monitor"); }

private:
    TempDir dir_;
    std::string address_;
    std::string failure_;
    std::unique_ptr<Process> bus_;
    std::unique_ptr<Process> monitor_;
    std::unique_ptr<Process> service_;
};

TEST(InstalledPackage, WithFluidSynthUnstartableTheDesktopIsToldWhyAndTheProgramStarts) {
    const auto command = desktopEntryCommand();
    ASSERT_FALSE(command.empty()) << "no installed desktop entry with an Exec line";
    SessionBus bus;
    ASSERT_TRUE(bus.ok()) << bus.failure();
    // A FluidSynth that fails as one without an audio device does, first on the PATH.
    TempDir bin;
    const std::string fake = bin.path() + "/fluidsynth";
    std::ofstream(fake) << "#!/bin/sh\necho 'fluidsynth: error: no audio device' >&2\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    auto env = bus.env();
    const char* path = std::getenv("PATH");
    env["PATH"] = bin.path() + ":" + (path ? path : "/usr/bin:/bin");

    // The program opens Midi Through, the last port, and shows its window.
    OnScreen velmor(command, env);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    EXPECT_EQ(processes("", "/usr/libexec/velmor/velmor").size(), 1u)
        << "the installed program does not run";

    std::string watched;
    EXPECT_TRUE(waitUntil(
        [&] {
            watched = bus.watched();
            return watched.find("member=Notify") != std::string::npos;
        },
        30s))
        << "no notification was sent\n"
        << watched;
    // The summary and the body, in words a person understands, with what to do.
    for (const char* words :
         {"string \"VELMOR will have no sound\"", "FluidSynth did not start", "then VELMOR again"})
        EXPECT_NE(watched.find(words), std::string::npos) << words << " not in\n" << watched;
    const auto said = linesWith(velmor.errorOutput(), "no sound");
    ASSERT_EQ(said.size(), 1u) << velmor.errorOutput();
    EXPECT_TRUE(said.front().starts_with("VELMOR will have no sound: FluidSynth did not start"))
        << said.front();

    ASSERT_TRUE(velmor.click("cmdexit"));
    ASSERT_TRUE(velmor.waitForBox(30s)) << "no closing box\n" << velmor.errorOutput();
    ASSERT_TRUE(velmor.dismissBox());
    const auto status = velmor.waitForExit(30s);
    ASSERT_TRUE(status) << "the program did not end at the closing box";
    EXPECT_EQ(*status, 0);
}

// ---------------------------------------------------------------------------------------
// On this machine, not in a guest: the launcher on a JACK dummy server, FluidSynth started.

// A desktop ends a program it started by signalling that process alone: with FluidSynth to
// stop, that process is with-synth, and the program its child. At a terminal, Ctrl+C signals
// the whole group.
TEST(HostLauncher, AStopOfTheLauncherEndsTheProgramAndFluidSynth) {
    ASSERT_FALSE(findProgram("fluidsynth").empty())
        << "install FluidSynth: scripts/install-deps.sh";
    struct Case {
        const char* what;
        int signal;
        bool wholeGroup;
    };
    const Case cases[] = {{"SIGTERM to the launcher alone", SIGTERM, false},
                          {"SIGINT to the group, as Ctrl+C", SIGINT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir runtime;
        RunningVelmor::Launch launch;
        launch.withPeer = false;
        launch.command = {VELMOR_WITH_SYNTH, VELMOR_BINARY};
        launch.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
        launch.windowTimeout = kSlow;
        launch.jackPeriod = 1024;
        RunningVelmor velmor(launch);
        ASSERT_TRUE(velmor.ok()) << velmor.failure() << "\n" << velmor.errorOutput();
        const auto synthListed = [&] {
            const auto ports = velmor.jack().ports();
            return ports && std::any_of(ports->begin(), ports->end(), [](const std::string& p) {
                       return p.starts_with("fluidsynth");
                   });
        };
        ASSERT_TRUE(synthListed()) << "with-synth started no FluidSynth";
        const pid_t launcher = velmor.process().pid();
        std::vector<RunningProcess> programs;
        for (const RunningProcess& program : processes("", fs::canonical(VELMOR_BINARY).string()))
            if (readFile("/proc/" + std::to_string(program.pid) + "/status")
                    .find("PPid:\t" + std::to_string(launcher) + "\n") != std::string::npos)
                programs.push_back(program);
        ASSERT_EQ(programs.size(), 1u) << "the program is not the launcher's child";
        const std::string program = "/proc/" + std::to_string(programs.front().pid);

        if (c.wholeGroup)
            velmor.process().signal(c.signal);
        else
            ASSERT_EQ(::kill(launcher, c.signal), 0);
        const auto status = velmor.waitForExit(20s);
        ASSERT_TRUE(status) << "the launcher did not end";
        EXPECT_NE(*status, 0);
        // Gone, or a zombie waiting for whoever adopted it: no command line either way.
        EXPECT_TRUE(waitUntil([&] { return readFile(program + "/cmdline").empty(); }, 10s))
            << "the program outlived its launcher";
        EXPECT_TRUE(waitUntil([&] { return !synthListed(); }, 10s))
            << "FluidSynth outlived the launcher";
    }
}

// A PipeWire socket that no server answers (PipeWire died, or its socket was left behind):
// the launcher tries pw-jack once, finds no JACK there either, and starts the program
// without sound after one line. A launcher that tried again would never start it.
TEST(HostLauncher, AStalePipeWireSocketMakesOneTryUnderPwJackThenTheProgramStarts) {
    ASSERT_FALSE(findProgram("pw-jack").empty()) << "install pipewire-jack";
    TempDir runtime;
    const std::string socketPath = runtime.path() + "/pipewire-0";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays, and nothing listens on it
    }
    // No ALSA sequencer on any machine: an aconnect that cannot open it.
    TempDir bin;
    std::ofstream(bin.path() + "/aconnect") << "#!/bin/sh\nexit 1\n";
    fs::permissions(bin.path() + "/aconnect", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    Process::Options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_RUNTIME_DIR", runtime.path()},
                   {"JACK_DEFAULT_SERVER", "velmor-desktop-test-none-" + std::to_string(getpid())},
                   {"PATH", bin.path() + ":" + (path ? path : "/usr/bin:/bin")}};
    options.stderrPath = runtime.path() + "/stderr";
    Process launcher({VELMOR_WITH_SYNTH, VELMOR_BINARY}, options);
    const std::string self = "/proc/" + std::to_string(launcher.pid());
    const std::string binary = fs::canonical(VELMOR_BINARY).string();
    std::error_code ec;
    EXPECT_TRUE(waitUntil([&] { return fs::read_symlink(self + "/exe", ec) == binary; }, 60s))
        << "the program never started\n"
        << readFile(options.stderrPath);
    const auto environment = environmentOf(launcher.pid());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "VELMOR_UNDER_PW_JACK=1"),
              environment.end())
        << "pw-jack was not tried";
    // The program waits in its box that there is no MIDI device.
    EXPECT_FALSE(launcher.wait(1s).has_value()) << readFile(options.stderrPath);
    launcher.stop();
    const auto said = linesWith(readFile(options.stderrPath), "no sound");
    ASSERT_EQ(said.size(), 1u) << readFile(options.stderrPath);
    EXPECT_NE(said.front().find("neither the ALSA sequencer"), std::string::npos) << said.front();
}

} // namespace
} // namespace velmor::test
