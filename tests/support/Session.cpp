// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Session.h"

#include "app/Layout.h"
#include "tests/support/Screenshot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Millis since(Clock::time_point start) {
    return Clock::now() - start;
}

} // namespace

bool setOneMillisecondSteps(RunningVelmor& velmor) {
    const auto centre = controlCentre("HScroll1");
    const auto bar = std::find_if(kControls.begin(), kControls.end(),
                                  [](const ControlSpec& spec) { return spec.name == "HScroll1"; });
    if (!centre || bar == kControls.end())
        return false;
    // The arrow buttons are as wide as the bar is high; this point lies inside the right one.
    const int arrowX = centre->first + pixels(bar->width) / 2 - pixels(bar->height) / 2;
    // The arrow keys are left alone: which way they move a horizontal bar is the toolkit's
    // choice, while the arrow buttons move it as their pictures say.
    return velmor.click("HScroll1") && velmor.xdo().focus(velmor.window()) &&
           velmor.xdo().key("Home") &&
           velmor.xdo().click(velmor.screenX(arrowX), velmor.screenY(centre->second));
}

bool waitForFirstPaint(RunningVelmor& velmor, std::chrono::milliseconds timeout) {
    const int y = velmor.screenY(pixels(kLine1Y));
    const int width = pixels(kClientWidth);
    return waitUntil(
        [&] {
            const Screenshot line =
                Screenshot::grab(velmor.display(), velmor.screenX(0), y, width, 1);
            return line.count(Rgb{255, 0, 255}) == static_cast<std::size_t>(width);
        },
        timeout);
}

std::optional<Millis> clickUntilRepainted(RunningVelmor& velmor, const std::string& control,
                                          std::chrono::milliseconds timeout) {
    const auto centre = controlCentre(control);
    if (!centre)
        return std::nullopt;
    // A square around the point clicked: an option's mark, a button's face.
    constexpr int kHalf = 6;
    const int x = velmor.screenX(centre->first) - kHalf;
    const int y = velmor.screenY(centre->second) - kHalf;
    const auto grab = [&] {
        const Screenshot shot = Screenshot::grab(velmor.display(), x, y, 2 * kHalf, 2 * kHalf);
        std::vector<Rgb> pixels;
        for (int py = 0; py < shot.height(); ++py)
            for (int px = 0; px < shot.width(); ++px)
                pixels.push_back(shot.pixel(px, py));
        return pixels;
    };
    const std::vector<Rgb> before = grab();
    const auto start = Clock::now();
    if (!velmor.click(control))
        return std::nullopt;
    if (!waitUntil([&] { return grab() != before; }, timeout))
        return std::nullopt;
    return since(start);
}

ExitRun exitAndTime(RunningVelmor& velmor, std::chrono::milliseconds timeout) {
    ExitRun run;
    const auto start = Clock::now();
    run.clicked = velmor.click("cmdexit");
    if (!run.clicked)
        return run;
    const std::optional<WindowId> box = velmor.waitForBox(timeout);
    if (!box)
        return run;
    run.box = since(start);
    if (!velmor.dismiss(*box))
        return run;
    run.dismissed = since(start);
    run.status = velmor.waitForExit(timeout);
    if (run.status)
        run.exit = since(start);
    return run;
}

std::optional<ProcessLevels> levelsOf(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream status(readFile(dir + "/status"));
    ProcessLevels sample;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = -1;
        fields >> key >> value;
        if (key == "VmRSS:")
            sample.rssKb = value;
        else if (key == "Threads:")
            sample.threads = static_cast<int>(value);
    }
    std::error_code ec;
    int fds = 0;
    for (auto it = std::filesystem::directory_iterator(dir + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++fds;
    if (ec || sample.rssKb < 0 || sample.threads < 0)
        return std::nullopt;
    sample.fds = fds;
    return sample;
}

double medianSpacingMs(const std::vector<MidiEvent>& events, int sampleRate) {
    std::vector<double> spacing;
    for (std::size_t i = 1; i < events.size(); ++i)
        spacing.push_back(static_cast<double>(events[i].frame - events[i - 1].frame) * 1000.0 /
                          sampleRate);
    if (spacing.empty())
        return 0;
    std::nth_element(spacing.begin(),
                     spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2),
                     spacing.end());
    return spacing[spacing.size() / 2];
}

std::string jackLateCycles(const JackServer& server) {
    // jackd: "JackEngine::XRun: client = NAME was not finished, state = ..."
    const std::string marker = "XRun: client = ";
    std::map<std::string, int> late;
    std::istringstream log(server.log());
    std::string line;
    while (std::getline(log, line)) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const std::size_t start = at + marker.size();
        ++late[line.substr(start, line.find(' ', start) - start)];
    }
    std::string text;
    for (const auto& [client, count] : late)
        text += (text.empty() ? "" : ", ") + client + " " + std::to_string(count);
    return text.empty() ? "none" : text;
}

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

} // namespace velmor::test
