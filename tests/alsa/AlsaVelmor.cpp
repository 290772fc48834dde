#include "tests/alsa/AlsaVelmor.h"

#include "tests/e2e/RunningVelmor.h"

#include <thread>

namespace velmor::test {

using namespace std::chrono_literals;

AlsaVelmor::AlsaVelmor(const std::map<std::string, std::string>& env) {
    xvfb_ = std::make_unique<Xvfb>();
    if (!xvfb_->ok()) {
        failure_ = "Xvfb: " + xvfb_->log();
        return;
    }
    xdo_ = std::make_unique<Xdo>(*xvfb_);
    dir_ = std::make_unique<TempDir>();
    Process::Options options;
    options.env = xvfb_->env();
    for (const auto& [name, value] : env)
        options.env[name] = value;
    options.stdoutPath = dir_->path() + "/stdout";
    options.stderrPath = dir_->path() + "/stderr";
    velmor_ = std::make_unique<Process>(std::vector<std::string>{VELMOR_BINARY}, options);
    // The sanitized build under emulation takes several seconds to show its window.
    window_ = xdo_->findWindow("VELMOR", 60s);
    if (!window_) {
        failure_ = "the window did not appear; stderr: " + standardError();
        return;
    }
    if (const auto found = xdo_->geometry(*window_)) {
        geometry_ = *found;
    } else {
        failure_ = "no geometry for the window";
        window_.reset();
    }
}

AlsaVelmor::~AlsaVelmor() = default;

std::optional<WindowGeometry> AlsaVelmor::geometry() const {
    return window_ ? xdo_->geometry(*window_) : std::nullopt;
}

bool AlsaVelmor::click(const std::string& control) const {
    const auto centre = controlCentre(control);
    return window_ && centre &&
           xdo_->click(geometry_.x + centre->first, geometry_.y + centre->second);
}

bool AlsaVelmor::type(const std::string& text) const {
    return window_ && xdo_->focus(*window_) && xdo_->type(text);
}

std::optional<WindowId> AlsaVelmor::waitForBox(std::chrono::milliseconds timeout) const {
    std::optional<WindowId> box;
    waitUntil(
        [&] {
            for (WindowId id : xdo_->findWindows("VELMOR"))
                if (id != window_.value_or(0))
                    box = id;
            return box.has_value();
        },
        timeout);
    return box;
}

bool AlsaVelmor::dismiss(WindowId box) const {
    return xdo_->focus(box) && xdo_->key("Return");
}

std::optional<int> AlsaVelmor::waitForExit(std::chrono::milliseconds timeout) {
    return velmor_ ? velmor_->wait(timeout) : std::nullopt;
}

std::string AlsaVelmor::standardOutput() const {
    return dir_ ? readFile(dir_->path() + "/stdout") : std::string();
}

std::string AlsaVelmor::standardError() const {
    return dir_ ? readFile(dir_->path() + "/stderr") : std::string();
}

} // namespace velmor::test
