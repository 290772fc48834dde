// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/Sway.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// The real program in a headless sway session, natively or through the session's XWayland,
// sending to a private JACK server whose only MIDI input is jack_midi_dump; every program of
// the session runs as the desktop account. A virtual keyboard and pointer are on the seat
// before the program starts.
class WaylandVelmor {
public:
    enum class Platform { Wayland, XWayland };
    struct Launch {
        Platform platform = Platform::Wayland;
        double scale = 1.0; // the output's scale, set before the program starts
    };

    explicit WaylandVelmor(const Launch& launch);
    WaylandVelmor() : WaylandVelmor(Launch{}) {}
    ~WaylandVelmor();

    // Everything came up and the main window is mapped.
    bool ok() const { return window_.has_value(); }
    std::string failure() const { return failure_; }

    Sway& sway() { return *sway_; }
    VirtualInput& input() { return *input_; }
    JackServer& jack() { return *jack_; }
    MidiDump& dump() { return *dump_; }
    Process& process() { return *velmor_; }
    // The main window as the compositor listed it once it was mapped.
    const SwayWindow& window() const { return *window_; }
    // The program's windows as the compositor lists them now.
    std::vector<SwayWindow> windows() const;

    // Clicks the centre of a control of the main window.
    bool click(const std::string& control);
    // Types text into the focused window.
    bool type(const std::string& text) { return input_->type(text); }
    // Waits for a focused window of the program other than the main window (a message box);
    // it, or nullopt.
    std::optional<SwayWindow> waitForBox(std::chrono::milliseconds timeout) const;
    // Waits for the program to end; its exit status.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    std::string errorOutput() const;

private:
    std::unique_ptr<Sway> sway_;
    std::unique_ptr<JackServer> jack_;
    std::unique_ptr<MidiDump> dump_;
    std::unique_ptr<VirtualInput> input_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> velmor_;
    std::optional<SwayWindow> window_;
    std::string failure_;
};

} // namespace velmor::test
