// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"
#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/AlsaCapture.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/ProcStats.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Text.h"
#include "tests/support/Tone.h"
#include "tests/support/XTestKeys.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::Xvfb;

namespace {

// The installed program when the package is installed, else the release build.
std::string programPath() {
    const auto installed =
        test::runProgram({"dpkg-query", "-W", "-f=${Status}", "velmor"}, {}, 10s);
    if (installed && installed->out == "install ok installed" &&
        std::filesystem::exists("/usr/bin/velmor"))
        return "/usr/bin/velmor";
    return VELMOR_BINARY;
}

// The loopback card's playback substream that runs: where the program's sound goes, after
// dmix or PipeWire. Its /proc directory, or empty.
std::string runningLoopbackPlayback() {
    std::error_code ec;
    for (const auto& card : std::filesystem::directory_iterator("/proc/asound", ec)) {
        if (!card.path().filename().string().starts_with("card") ||
            test::readFile(card.path().string() + "/id").find("Loopback") != 0)
            continue;
        for (const auto& sub : std::filesystem::directory_iterator(card.path() / "pcm0p", ec))
            if (sub.path().filename().string().starts_with("sub") &&
                test::readFile(sub.path().string() + "/status").find("RUNNING") !=
                    std::string::npos)
                return sub.path().string();
    }
    return {};
}

// "name: value" lines of a /proc/asound hw_params file.
std::map<std::string, std::string> hwParams(const std::string& sub) {
    std::map<std::string, std::string> params;
    std::istringstream in(test::readFile(sub + "/hw_params"));
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            params[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return params;
}

// The numbers after `key` in pw-dump's JSON, in order: "node.latency": "256/48000" and the like.
std::vector<std::string> jsonValues(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    const std::string quoted = "\"" + key + "\":";
    for (std::size_t at = json.find(quoted); at != std::string::npos;
         at = json.find(quoted, at + 1)) {
        std::size_t begin = at + quoted.size();
        while (begin < json.size() && (json[begin] == ' ' || json[begin] == '"'))
            ++begin;
        std::size_t end = begin;
        while (end < json.size() && json[end] != '"' && json[end] != ',' && json[end] != '\n')
            ++end;
        values.push_back(json.substr(begin, end - begin));
    }
    return values;
}

void pipeWireBuffering() {
    const auto dump = test::runProgram({"pw-dump"}, {}, 20s);
    if (!dump || dump->status != 0) {
        progress("  pw-dump did not answer");
        return;
    }
    for (const char* key :
         {"clock.quantum", "clock.rate", "node.latency", "node.max-latency", "api.alsa.headroom",
          "api.alsa.period-size", "api.alsa.period-num", "clock.quantum-limit"}) {
        std::string seen;
        for (const std::string& value : jsonValues(dump->out, key))
            seen += " " + value;
        if (!seen.empty())
            progress("  pw-dump " + std::string(key) + ":" + seen);
    }
    // The graph's quantum as the session sets it (clock.quantum, clock.min-quantum, ...).
    if (const auto settings = test::runProgram({"pw-metadata", "-n", "settings", "0"}, {}, 10s)) {
        for (const std::string& line : test::lines(settings->out))
            if (line.find("clock.") != std::string::npos)
                progress("  pw-metadata settings: " + line);
    }
    // The program's stream node, by its name.
    const auto at = dump->out.find("\"node.name\": \"VELMOR\"");
    if (at == std::string::npos) {
        progress("  no node VELMOR in pw-dump");
        return;
    }
    const std::string node = dump->out.substr(at > 2000 ? at - 2000 : 0, 4000);
    for (const std::string& value : jsonValues(node, "node.latency"))
        progress("  the program's node.latency: " + value);
}

// One start of the program in the guest: its window, the loopback card's playback running
// with the program's sound, and a capture of the same cable from the card's capture side.
class GuestStart {
public:
    GuestStart(const std::string& program, Xvfb& xvfb, FirstFrame& watcher)
        : velmor_(onHarness(xvfb, launch(program))) {
        exec_ = steadyNowNs();
        firstFrame_ = startWatched(velmor_, watcher, 60s);
        window_ = watcher.window();
        if (!firstFrame_) {
            failure_ = "no window";
            return;
        }
        test::waitUntil([&] { return !(sub_ = runningLoopbackPlayback()).empty(); }, 60s);
        if (sub_.empty()) {
            failure_ = "the loopback card's playback never ran";
            return;
        }
        runningNs_ = steadyNowNs() - exec_;
        openCapture(sub_);
    }
    const std::string& failure() const { return failure_; }
    std::string said() const { return bench::said(velmor_); }
    std::optional<std::int64_t> firstFrameNs() const { return firstFrame_; }
    std::int64_t runningNs() const { return runningNs_; }
    unsigned long window() const { return window_; }
    pid_t pid() const { return velmor_.pid(); }
    const std::string& sub() const { return sub_; }
    std::map<std::string, std::string>& params() { return params_; }
    const std::string& device() const { return device_; }
    AlsaCapture& capture() { return *capture_; }
    void closeCapture() { capture_.reset(); }
    // A capture of the cable whose playback substream `sub` (a /proc directory) runs, in its
    // format; failure() says when it did not start.
    void openCapture(const std::string& sub) {
        sub_ = sub;
        params_ = hwParams(sub_);
        rate_ = static_cast<unsigned>(std::atoi(params_["rate"].c_str()));
        const unsigned channels = static_cast<unsigned>(std::atoi(params_["channels"].c_str()));
        // The capture side of the same cable: card, device 1, the same substream.
        const std::string prefix = "/proc/asound/card";
        const std::string card = sub_.substr(prefix.size(), sub_.find("/pcm0p") - prefix.size());
        device_ = "plughw:CARD=" + card + ",DEV=1,SUBDEV=" + sub_.substr(sub_.rfind("sub") + 3);
        capture_ = std::make_unique<AlsaCapture>(device_, rate_, channels ? channels : 2);
        if (!capture_->ok())
            failure_ = capture_->failure();
    }
    unsigned rate() const { return rate_; }

private:
    // The program alone, on the guest's own sound (ALSA, or the PipeWire session).
    static test::RunningVelmor::Launch launch(const std::string& program) {
        test::RunningVelmor::Launch launch;
        launch.withJack = false;
        launch.command = {program};
        return launch;
    }

    // Ends after the capture, declared below: a cable's open side holds the other to its
    // format.
    test::RunningVelmor velmor_;
    std::int64_t exec_ = 0;
    std::optional<std::int64_t> firstFrame_;
    std::int64_t runningNs_ = 0;
    unsigned long window_ = 0;
    std::string sub_;
    std::map<std::string, std::string> params_;
    std::string device_;
    unsigned rate_ = 0;
    std::unique_ptr<AlsaCapture> capture_;
    std::string failure_;
};

// Key to onset of each press in `presses`, in milliseconds, over what sounded before it.
std::vector<double> onsets(AlsaCapture& capture, const std::vector<std::int64_t>& presses) {
    const auto samples = capture.samples();
    const auto rate = static_cast<int>(capture.rate());
    const std::size_t tail = static_cast<std::size_t>(rate * kTailWindowMs / 1000);
    std::vector<double> latencies;
    for (const std::int64_t press : presses) {
        const auto index = capture.indexAt(press);
        if (!index)
            continue;
        const auto onset = findOnset(samples, *index, *index + static_cast<std::size_t>(rate / 2),
                                     tail, kOverTail, kSilence, rate);
        if (!onset)
            continue;
        if (const auto at = capture.timeOf(onset->index))
            latencies.push_back(static_cast<double>(*at - press) / 1e6);
    }
    return latencies;
}

// The program's audio threads as the kernel schedules them: the real-time ones (the output's
// thread, PipeWire's data loop), else that none is. And whether real-time is allowed here at
// all (root, or an RLIMIT_RTPRIO above 0).
void reportScheduling(const GuestPath& figures, pid_t pid) {
    std::string policies;
    for (const ThreadPolicy& thread : test::schedulingOfThreads(pid))
        if (realTime(thread))
            policies +=
                (policies.empty() ? "" : ", ") + policyText(thread) + " (" + thread.comm + ")";
    reportText(figures.audio, policies.empty() ? "SCHED_OTHER (no thread real-time)" : policies);
    rlimit limit{};
    const bool allowed =
        ::geteuid() == 0 || (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
    report(figures.rtAllowed, allowed ? 1.0 : 0.0);
}

void press(XTestKeys& keys, int i, std::vector<std::int64_t>& presses) {
    const char c = kOnsetKeys[i % (sizeof kOnsetKeys - 1)];
    presses.push_back(keys.key(c, true));
    std::this_thread::sleep_for(30ms);
    keys.key(c, false);
}

// Whether PipeWire's socket takes a connection, as a client's first step does: the moment
// the restarted server has bound and listens, before any client (WirePlumber included) has
// been served. Refused while the killed server's socket file stays behind.
bool pipeWireAccepts() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string socketPath = std::string(dir ? dir : "/run/user/0") + "/pipewire-0";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// The restarts pipewire-session.sh has finished (its count in $VELMOR_TEST_SESSION_RESTARTS).
int sessionRestarts(const std::string& file) {
    return std::atoi(test::readFile(file).c_str());
}

// One return: the program started and heard through PipeWire, the session killed and
// started again (pipewire-session.sh, on SIGUSR1), and from the moment the new PipeWire's
// socket accepts, a key typed every 20 ms until the loopback capture hears the program again.
// Milliseconds, or nullopt when nothing sounded within kBackWithinPipeWire; `afterCard` gets
// the part of it after the restarted session's sink runs on the card (the program's part).
std::optional<double> pipeWireBackOnce(const std::string& program, Xvfb& xvfb, FirstFrame& watcher,
                                       XTestKeys& keys, pid_t session,
                                       const std::string& restartsFile,
                                       std::vector<double>& afterCard) {
    GuestStart start(program, xvfb, watcher);
    if (!start.failure().empty()) {
        progress("  " + start.failure());
        echo(start.said());
        return std::nullopt;
    }
    keys.focus(start.window());
    std::this_thread::sleep_for(2500ms);
    std::vector<std::int64_t> presses;
    press(keys, 0, presses);
    std::this_thread::sleep_for(800ms);
    if (onsets(start.capture(), presses).empty()) {
        progress("  not heard through PipeWire before the restart");
        echo(start.said());
        return std::nullopt;
    }
    // The note's release gone, so that what is heard after the return is a new note.
    std::this_thread::sleep_for(2s);
    // PipeWire's ALSA monitor takes no card with a PCM open: the capture would keep the
    // restarted session off the loopback card. It opens again once the card's playback runs.
    start.closeCapture();
    const int restartsBefore = sessionRestarts(restartsFile);
    if (::kill(session, SIGUSR1) != 0) {
        progress("  the session (pid " + std::to_string(session) + ") took no signal");
        return std::nullopt;
    }
    if (!test::waitUntil([] { return !pipeWireAccepts(); }, 20s)) {
        progress("  PipeWire's socket still accepted 20 s after the restart was asked for");
        return std::nullopt;
    }
    // Polled each millisecond: the return is dated to within one.
    std::int64_t ready = steadyNowNs();
    const std::int64_t socketDeadline = ready + 60'000'000'000LL;
    while (!pipeWireAccepts() && ready < socketDeadline) {
        std::this_thread::sleep_for(1ms);
        ready = steadyNowNs();
    }
    if (ready >= socketDeadline) {
        progress("  PipeWire's socket did not accept within 60 s");
        return std::nullopt;
    }
    KeepTyping typist(keys, 20ms);
    const std::int64_t deadline = ready + std::chrono::nanoseconds(kBackWithinPipeWire).count();
    // The capture again as soon as the restarted session's sink runs on the card (polled each
    // millisecond), in the format the sink set: what it plays first is the silence before the
    // program's stream is linked to it, and the buffer ahead of the card's pointer.
    std::string sub;
    while (steadyNowNs() < deadline && (sub = runningLoopbackPlayback()).empty())
        std::this_thread::sleep_for(1ms);
    const double cardRunning = static_cast<double>(steadyNowNs() - ready) / 1e6;
    std::optional<double> back;
    std::optional<double> sinkBack;
    if (!sub.empty()) {
        start.openCapture(sub);
        if (!start.failure().empty())
            progress("  " + start.failure());
    }
    while (!sub.empty() && start.failure().empty() && !back && steadyNowNs() < deadline) {
        std::this_thread::sleep_for(20ms);
        if (!sinkBack && sessionRestarts(restartsFile) > restartsBefore)
            sinkBack = static_cast<double>(steadyNowNs() - ready) / 1e6;
        AlsaCapture& capture = start.capture();
        const auto samples = capture.samples();
        if (const auto onset = findOnset(samples, 0, samples.size(), 0, 1, kSilence,
                                         static_cast<int>(capture.rate())))
            if (const auto at = capture.timeOf(onset->index)) {
                back = static_cast<double>(*at - ready) / 1e6;
                // The sound began between the playback's start and the capture's.
                if (onset->index == 0)
                    progress("  the capture began over sound: the sound began before " +
                             number(*back) + " ms, after " + number(cardRunning) + " ms");
            }
    }
    typist.stop();
    // The session's restart over (its sink listed again) before the next one is asked for.
    if (!sinkBack &&
        test::waitUntil([&] { return sessionRestarts(restartsFile) > restartsBefore; }, 60s))
        sinkBack = static_cast<double>(steadyNowNs() - ready) / 1e6;
    if (!sinkBack)
        progress("  the session did not say it was back within 60 s");
    // The session's own steps, from the socket's return: the card's playback running, and the
    // sink seen by pactl (polled by the session every 100 ms, under emulation).
    progress("  from PipeWire's socket accepting again: the card's playback running after " +
             number(cardRunning) + " ms, the session's sink listed after " +
             (sinkBack ? number(*sinkBack) + " ms" : std::string("more")) + ", sound after " +
             (back ? number(*back) + " ms" : std::string("none")));
    if (!back) {
        progress("  no sound within " + std::to_string(kBackWithinPipeWire.count()) +
                 " s of PipeWire's return; the loopback's playback running now: " +
                 runningLoopbackPlayback() + " (captured: " + start.sub() + ")");
        if (const auto sinks = test::runProgram({"pactl", "list", "short", "sinks"}, {}, 20s))
            progress("  PipeWire's sinks now: " + sinks->out + sinks->err);
        if (const auto status = test::runProgram({"wpctl", "status"}, {}, 20s))
            progress("  wpctl status: " + status->out + status->err);
        echo(start.said());
    } else {
        afterCard.push_back(*back - cardRunning);
    }
    return back;
}

// The sound back after PipeWire returns, a fresh start of the program for each return.
void pipeWireBackFigures(const std::string& program, Xvfb& xvfb, FirstFrame& watcher,
                         XTestKeys& keys) {
    const char* session = std::getenv("VELMOR_TEST_SESSION_PID");
    const char* restarts = std::getenv("VELMOR_TEST_SESSION_RESTARTS");
    if (!session || !restarts) {
        progress("  no PipeWire session to restart (not run in pipewire-session.sh)");
        return;
    }
    progress("  back after PipeWire returns: " + std::to_string(plan.soundReturns) +
             " sessions killed and started again under the playing program, a key typed " +
             "every 20 ms from the moment PipeWire's socket accepts");
    std::vector<double> back;
    std::vector<double> afterCard;
    int silent = 0;
    for (int i = 0; i < plan.soundReturns; ++i) {
        if (const auto ms = pipeWireBackOnce(program, xvfb, watcher, keys, std::atoi(session),
                                             restarts, afterCard))
            back.push_back(*ms);
        else
            ++silent;
    }
    reportSpread(Figure::sound_back_pipewire, back);
    reportSpread(Figure::sound_back_pipewire_after_card, afterCard);
    report(Figure::sound_back_pipewire_runs_silent, silent);
}

} // namespace

void guestSoundFigures(const std::string& path) {
    const std::string program = programPath();
    progress("guest sound on " + path + ": " + program + " under Xvfb, captured from the " +
             "loopback card");
    Xvfb xvfb;
    FirstFrame watcher(xvfb.display());
    XTestKeys keys(xvfb.display());
    if (!xvfb.ok() || !watcher.ok() || !keys.ok()) {
        progress("  Xvfb, the X watcher or XTEST did not start: " + xvfb.log());
        return;
    }
    const GuestPath& figures = path == "alsa" ? kGuestAlsa : kGuestPipeWire;
    std::mt19937 random(20261224);

    // From silence: a start of the program for each note, its key pressed once the sound
    // has run for a while.
    progress("  from silence: " + std::to_string(plan.soundNotes) + " starts, a note each");
    std::vector<double> fromSilence;
    std::vector<double> firstFrames;
    std::vector<double> running;
    std::uint64_t overruns = 0;
    // Long enough for the sound server to settle on the stream's quantum after a start.
    std::uniform_int_distribution<int> waitMs(2500, 2900);
    for (int i = 0; i < plan.soundNotes; ++i) {
        GuestStart start(program, xvfb, watcher);
        if (!start.failure().empty()) {
            progress("  " + start.failure());
            echo(start.said());
            continue;
        }
        if (i == 0) {
            progress("  " + start.sub() + "/hw_params:");
            for (const auto& [key, value] : start.params())
                progress("    " + key + ": " + value);
            const double rate = start.rate();
            const double period = std::atof(start.params()["period_size"].c_str());
            const double buffer = std::atof(start.params()["buffer_size"].c_str());
            report(figures.cardPeriod, period);
            report(figures.cardBuffer, buffer);
            if (rate > 0) {
                report(figures.cardPeriodMs, 1000.0 * period / rate);
                report(figures.cardBufferMs, 1000.0 * buffer / rate);
            }
            if (path == "pipewire")
                pipeWireBuffering();
            progress("  capturing " + start.device() + ", period " +
                     std::to_string(start.capture().period()) + ", buffer " +
                     std::to_string(start.capture().buffer()));
        }
        firstFrames.push_back(static_cast<double>(*start.firstFrameNs()) / 1e6);
        running.push_back(static_cast<double>(start.runningNs()) / 1e6);
        keys.focus(start.window());
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(random)));
        std::vector<std::int64_t> presses;
        press(keys, i, presses);
        std::this_thread::sleep_for(800ms);
        for (const double ms : onsets(start.capture(), presses))
            fromSilence.push_back(ms);
        if (i == 0)
            reportScheduling(figures, start.pid());
        overruns += start.capture().overruns();
    }
    if (fromSilence.empty())
        progress("  no onset found");
    reportHeard(
        figures.keyToSound, fromSilence,
        static_cast<std::size_t>(plan.soundNotes) -
            std::min<std::size_t>(fromSilence.size(), static_cast<std::size_t>(plan.soundNotes)));
    report(figures.firstFrame, percentile(firstFrames, 50));
    report(figures.outputRunning, percentile(running, 50));

    // Over the tail: one start, notes far apart.
    progress("  over the notes before: one start, " + std::to_string(plan.soundNotes) +
             " notes about 1.4 s apart");
    {
        GuestStart start(program, xvfb, watcher);
        if (!start.failure().empty()) {
            progress("  " + start.failure());
            echo(start.said());
        } else {
            keys.focus(start.window());
            std::this_thread::sleep_for(2s);
            std::uniform_int_distribution<int> gapMs(1200, 1600);
            std::vector<std::int64_t> presses;
            for (int i = 0; i < plan.soundNotes; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
                press(keys, i, presses);
            }
            std::this_thread::sleep_for(1s);
            const auto overTail = onsets(start.capture(), presses);
            if (!overTail.empty())
                reportSpread(figures.overTail, overTail);
            overruns += start.capture().overruns();
            echo(start.said());
        }
    }
    report(figures.captureOverruns, static_cast<double>(overruns));
    if (path == "pipewire")
        pipeWireBackFigures(program, xvfb, watcher, keys);
}

} // namespace velmor::bench

namespace velmor::bench {

void guestFigures(const std::string& path, bool quick) {
    progress("guest: the sound on " + path + " in the QEMU guest (software emulation: slow)");
    std::vector<std::string> argv = {VELMOR_GUEST_RUNNER, "--image", VELMOR_GUEST_IMAGE_DIR,
                                     "--timeout", "900"};
    if (path == "pipewire")
        argv.push_back("--pipewire");
    argv.insert(argv.end(),
                {"--", VELMOR_BENCH_DIR "/guest-sound.sh", path, VELMOR_BENCH_RUN_BINARY});
    if (quick)
        argv.push_back("--quick");
    const auto result = test::runProgram(argv, {}, 960s);
    if (!result) {
        progress("  the guest did not end in time");
        return;
    }
    // Its figures, "name value unit", as this run's own; the rest is its progress.
    for (const std::string& line : test::lines(result->out))
        if (line.starts_with("sound_") || line.starts_with("sched_"))
            reportLine(line);
    for (const std::string& line : test::lines(result->err))
        progress("  guest: " + line);
    if (result->status != 0)
        progress("  the guest's run ended with status " + std::to_string(result->status));
}

} // namespace velmor::bench
