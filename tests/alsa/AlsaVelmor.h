#pragma once

#include "tests/support/Process.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmor::test {

// The real program under a virtual X server, started as a desktop starts it: with nothing
// chosen for it, so that it finds the ALSA sequencer (or JACK) itself. Its standard output
// and error are kept apart, to prove that nothing reaches a terminal.
class AlsaVelmor {
public:
    // Added to the program's environment, after the display's.
    explicit AlsaVelmor(const std::map<std::string, std::string>& env = {});
    ~AlsaVelmor();
    AlsaVelmor(const AlsaVelmor&) = delete;
    AlsaVelmor& operator=(const AlsaVelmor&) = delete;

    // The first window titled VELMOR is on the screen.
    bool ok() const { return window_.has_value(); }
    const std::string& failure() const { return failure_; }
    WindowId window() const { return window_.value_or(0); }
    std::optional<WindowGeometry> geometry() const;

    // Clicks the centre of a control of the window (a note key or any other control).
    bool click(const std::string& control) const;
    // Types text with the window holding the keyboard focus.
    bool type(const std::string& text) const;
    // Waits for a second window titled VELMOR (a message box).
    std::optional<WindowId> waitForBox(std::chrono::milliseconds timeout) const;
    // Presses Return in a box.
    bool dismiss(WindowId box) const;
    // Waits for the program to end; its exit status.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running() { return velmor_ && velmor_->running(); }

    // What the program has written so far.
    std::string standardOutput() const;
    std::string standardError() const;

private:
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Xdo> xdo_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> velmor_;
    std::optional<WindowId> window_;
    WindowGeometry geometry_;
    std::string failure_;
};

} // namespace velmor::test
