#include "bench/AlsaCapture.h"
#include "bench/Figures.h"
#include "bench/FirstFrame.h"
#include "bench/Onset.h"
#include "bench/Plan.h"
#include "bench/ProcStats.h"
#include "bench/Report.h"
#include "bench/XTestKeys.h"
#include "tests/support/Process.h"
#include "tests/support/Xvfb.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;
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

void pipeWireBuffering(const std::string& path) {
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
    // The program's stream node, by its name.
    const auto at = dump->out.find("\"node.name\": \"VELMOR\"");
    if (at == std::string::npos) {
        progress("  no node VELMOR in pw-dump");
        return;
    }
    const std::string node = dump->out.substr(at > 2000 ? at - 2000 : 0, 4000);
    for (const std::string& value : jsonValues(node, "node.latency"))
        progress("  the program's node.latency: " + value);
    (void)path;
}

} // namespace

void guestSoundFigures(const std::string& path) {
    const std::string program = programPath();
    progress("guest sound on " + path + ": " + program + " under Xvfb, " +
             std::to_string(plan.soundNotes) + " notes, captured from the loopback card");
    Xvfb xvfb;
    FirstFrame watcher(xvfb.display());
    XTestKeys keys(xvfb.display());
    if (!xvfb.ok() || !watcher.ok() || !keys.ok()) {
        progress("  Xvfb, the X watcher or XTEST did not start: " + xvfb.log());
        return;
    }
    TempDir dir;
    Process::Options options;
    options.env = xvfb.env();
    options.stdoutPath = dir.path() + "/stdout";
    options.stderrPath = dir.path() + "/stderr";
    std::unique_ptr<Process> velmor;
    const std::int64_t exec = steadyNowNs();
    const auto firstFrame = watcher.measure(
        [&] { velmor = std::make_unique<Process>(std::vector<std::string>{program}, options); },
        "VELMOR", 60s);
    const auto said = [&] {
        return test::readFile(dir.path() + "/stdout") + test::readFile(dir.path() + "/stderr");
    };
    if (!firstFrame) {
        progress("  no window: " + said());
        return;
    }
    report("sound_" + path + "_first_frame", static_cast<double>(*firstFrame) / 1e6, "ms");
    std::string sub;
    test::waitUntil([&] { return !(sub = runningLoopbackPlayback()).empty(); }, 60s);
    if (sub.empty()) {
        progress("  the loopback card's playback never ran: " + said());
        return;
    }
    report("sound_" + path + "_output_running_after",
           static_cast<double>(steadyNowNs() - exec) / 1e6, "ms");
    auto params = hwParams(sub);
    progress("  " + sub + "/hw_params:");
    for (const auto& [name, value] : params)
        progress("    " + name + ": " + value);
    const double rate = std::atof(params["rate"].c_str());
    const double period = std::atof(params["period_size"].c_str());
    const double buffer = std::atof(params["buffer_size"].c_str());
    report("sound_" + path + "_card_period", period, "frames");
    report("sound_" + path + "_card_buffer", buffer, "frames");
    if (rate > 0) {
        report("sound_" + path + "_card_period_ms", 1000.0 * period / rate, "ms");
        report("sound_" + path + "_card_buffer_ms", 1000.0 * buffer / rate, "ms");
    }
    if (path == "pipewire")
        pipeWireBuffering(path);
    // The capture side of the same cable: card, device 1, the same substream.
    const std::string card =
        sub.substr(std::string("/proc/asound/card").size(),
                   sub.find("/pcm0p") - std::string("/proc/asound/card").size());
    const std::string device =
        "plughw:CARD=" + card + ",DEV=1,SUBDEV=" + sub.substr(sub.rfind("sub") + 3);
    const unsigned channels = static_cast<unsigned>(std::atoi(params["channels"].c_str()));
    AlsaCapture capture(device, static_cast<unsigned>(rate), channels ? channels : 2);
    if (!capture.ok()) {
        progress("  " + capture.failure());
        return;
    }
    progress("  capturing " + device + ", period " + std::to_string(capture.period()) +
             ", buffer " + std::to_string(capture.buffer()));

    keys.focus(watcher.window());
    std::this_thread::sleep_for(2s);
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> gapMs(1200, 1600);
    std::vector<std::int64_t> presses;
    for (int i = 0; i < plan.soundNotes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
        const char c = kOnsetKeys[i % (sizeof kOnsetKeys - 1)];
        presses.push_back(keys.key(c, true));
        std::this_thread::sleep_for(30ms);
        keys.key(c, false);
    }
    std::this_thread::sleep_for(1s);
    const auto samples = capture.samples();
    const std::size_t window = static_cast<std::size_t>(rate * kTailWindowMs / 1000);
    const std::size_t search = static_cast<std::size_t>(rate / 2);
    std::vector<double> latencies;
    for (const std::int64_t press : presses) {
        const auto index = capture.indexAt(press);
        if (!index)
            continue;
        const auto onset = findOnset(samples, *index, *index + search, window, kOverTail, kSilence,
                                     static_cast<int>(rate));
        if (!onset)
            continue;
        if (const auto at = capture.timeOf(onset->index))
            latencies.push_back(static_cast<double>(*at - press) / 1e6);
    }
    if (latencies.empty())
        progress("  no onset found");
    else
        reportSpread("sound_key_to_" + path, latencies, "ms");
    report("sound_key_to_" + path + "_notes_unheard",
           static_cast<double>(presses.size() - latencies.size()), "notes");
    report("sound_" + path + "_capture_overruns", static_cast<double>(capture.overruns()),
           "overruns");
    velmor->stop();
    std::istringstream out(said());
    for (std::string line; std::getline(out, line);)
        progress("  the program said: " + line);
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
    std::istringstream out(result->out);
    for (std::string line; std::getline(out, line);) {
        std::istringstream fields(line);
        std::string name;
        std::string value;
        std::string unit;
        if (fields >> name >> value >> unit && name.starts_with("sound_"))
            report(name, std::atof(value.c_str()), unit);
    }
    std::istringstream err(result->err);
    for (std::string line; std::getline(err, line);)
        progress("  guest: " + line);
    if (result->status != 0)
        progress("  the guest's run ended with status " + std::to_string(result->status));
}

} // namespace velmor::bench
