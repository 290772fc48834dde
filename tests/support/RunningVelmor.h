// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/Layout.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/DisplayServer.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/NoSound.h"
#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xdo.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// The real program under a virtual X server, sending to a private JACK server whose only
// MIDI input is jack_midi_dump (or which has none: the built-in synthesizer plays on it), or,
// without a server of the test's own, to whatever the system lists, as a desktop starts it,
// or with nothing at all to sound on. Its standard output and error are kept apart. Another
// display server (a Wayland compositor, OnSway) and a private bus are options of the launch.
class RunningVelmor {
public:
    // A bus of the program's own: a D-Bus session bus, or that with AT-SPI's accessibility
    // bus on it, for a screen reader.
    enum class Bus { None, Session, Accessibility };
    // How the program is started.
    struct Launch {
        bool withPeer = true; // false: the JACK server has no MIDI input at all
        // false: no JACK server of the test's own; the program finds the system's ports
        // (the ALSA sequencer, or a JACK server the test started itself).
        bool withJack = true;
        // With withJack: the server of another copy of the program, to play on instead of a
        // server of its own (it has that copy's MIDI input, if any, and withPeer is ignored).
        JackServer* server = nullptr;
        // true: nothing to sound on (NoSound): no JACK server, no PipeWire, no ALSA device;
        // withJack and withPeer do not apply.
        bool nothingToSoundOn = false;
        // The command line; empty runs the program built with these tests. A tool that runs
        // the program (valgrind) goes first, the program last.
        std::vector<std::string> command;
        // Added to the program's environment, after the display's and the server's.
        std::map<std::string, std::string> env;
        // How long the first window may take to appear.
        std::chrono::milliseconds windowTimeout = std::chrono::seconds(20);
        // The JACK server's period in frames at 48 kHz: a slow program (under valgrind)
        // needs a long one to finish its cycles in time.
        int jackPeriod = 256;
        // The virtual screen, in device pixels: a window at a scale of two needs a larger one.
        int screenWidth = 1280;
        int screenHeight = 1024;
        // With a JACK server of the test's own: called once it and its peer are up, before
        // the program starts (a MIDI keyboard plugged in that the program finds at its start).
        std::function<void(const JackServer&)> beforeStart;
        // false: the takes go where the program's environment says, not into a folder of the
        // test's own (XDG_DATA_HOME, set here unless `env` sets it).
        bool takesApart = true;
        // Where the window shows and how input reaches it: a display server the test started
        // (OnSway); null: a virtual X server of its own at the screen's size, and xdotool.
        std::shared_ptr<DisplayServer> display;
        // The program's private bus, if any; its environment goes to the program after the
        // sound's (the accessibility bus's runtime directory, private too, has no PipeWire
        // socket either).
        Bus bus = Bus::None;
        // false: everything but the program comes up, and start() starts it, once what must
        // hear its start (a screen reader) listens.
        bool startProgram = true;
        // false: the start returns once the program runs, without waiting for its main window
        // (a warning box may come first); focusWindow() waits for it.
        bool waitForWindow = true;
    };

    // With `withPeer` false the JACK server has no MIDI input at all.
    explicit RunningVelmor(bool withPeer = true);
    explicit RunningVelmor(const Launch& launch);
    ~RunningVelmor();

    // Everything came up and the window is on the screen; without waitForWindow, the program
    // runs; without startProgram, everything else came up.
    bool ok() const { return up_; }
    std::string failure() const { return failure_; }

    // Starts the program (with startProgram false); ok() after.
    bool start();
    // Waits for the main window, if it has not been found yet, and gives it the keyboard focus,
    // as a desktop's window manager does with a window that opens.
    bool focusWindow(std::chrono::milliseconds timeout);
    // Clicks the centre of a control of the window (a note key or any other control).
    bool click(const std::string& control) const;
    // Types text with the window holding the keyboard focus.
    bool type(const std::string& text) const;
    // Waits for a second window titled "VELMOR" (a message box).
    std::optional<WindowId> waitForBox(std::chrono::milliseconds timeout) const;
    // Presses Return in a box.
    bool dismiss(WindowId box) const;
    // Waits for a box and presses Return in it.
    bool dismissBox(std::chrono::milliseconds timeout) const;
    // Ends the program through E X I T and its closing box: its exit status, or nullopt with
    // failure() saying which step did not come.
    std::optional<int>
    exitThroughTheBox(std::chrono::milliseconds boxTimeout = std::chrono::seconds(30),
                      std::chrono::milliseconds exitTimeout = std::chrono::seconds(60));
    // Waits for the program to end; its exit status.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running() { return velmor_ && velmor_->running(); }
    // The program's process id; 0 before it started.
    pid_t pid() const { return velmor_ ? velmor_->pid() : 0; }
    // How long the first window took to appear after the program started, or had been awaited
    // when it did not: a figure to report, never to assert.
    std::chrono::steady_clock::duration windowWait() const { return windowWait_; }
    // What the program has written to its standard output and error so far.
    std::string standardOutput() const;
    std::string errorOutput() const;
    // The folder of the program's automatic takes, a temporary one of the test's own
    // ($XDG_DATA_HOME/velmor/takes); empty when `env` set XDG_DATA_HOME.
    std::string takesFolder() const;
    // Its error output less the lines that say where a take went ("VELMOR kept the take in"),
    // for a test of something else that expects nothing else there.
    std::string errorsBesideTakes() const;

    // The screen position of a point of the client area.
    int screenX(int x) const { return geometry_.x + x; }
    int screenY(int y) const { return geometry_.y + y; }

    // The virtual X server and its xdotool, with the default display only.
    Xvfb& display();
    Xdo& xdo();
    DisplayServer& screen() const { return *screen_; }
    // The environment for another client of the program's private bus (a screen reader);
    // empty without one.
    std::map<std::string, std::string> busEnv() const;
    JackServer& jack() { return *server_; }
    MidiDump* dump() { return dump_.get(); }
    Process& process() { return *velmor_; }
    WindowId window() const { return *window_; }

private:
    // Waits for the main window and its place on the screen.
    bool awaitWindow(std::chrono::milliseconds timeout);

    Launch launch_;
    std::shared_ptr<DisplayServer> screen_;
    std::unique_ptr<NoSound> noSound_;
    std::unique_ptr<JackServer> jack_;
    JackServer* server_ = nullptr; // jack_, or another copy's
    std::unique_ptr<MidiDump> dump_;
    std::unique_ptr<SessionBus> session_;
    std::unique_ptr<AccessibilityBus> accessibility_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TempDir> data_; // $XDG_DATA_HOME
    std::unique_ptr<Process> velmor_;
    std::optional<WindowId> window_;
    WindowGeometry geometry_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::duration windowWait_{};
    std::string failure_;
    bool up_ = false;
};

// A control of the window's layout tables as it stands in the client area: its position in
// twips offset by its frame's (an option inside a frame).
ControlSpec inClientArea(const ControlSpec& spec);

// The centre of a control, in client-area pixels, from the window's layout tables.
std::optional<std::pair<int, int>> controlCentre(const std::string& name);

// The program's clients on a JACK server that have audio outputs: its built-in synthesizer's,
// e.g. "VELMOR", and "VELMOR-01" for a second copy.
std::vector<std::string> synthClients(const JackServer& server);

} // namespace velmor::test
