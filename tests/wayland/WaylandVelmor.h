// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/OnSway.h"
#include "tests/support/RunningVelmor.h"

#include <string>
#include <vector>

namespace velmor::test {

// The real program in a headless sway session (OnSway), natively or through the session's
// XWayland, sending to a private JACK server whose only MIDI input is jack_midi_dump; every
// program of the session runs as the desktop account.
class WaylandVelmor : public RunningVelmor {
public:
    using Platform = OnSway::Platform;
    struct Session {
        Platform platform = Platform::Wayland;
        double scale = 1.0; // the output's scale, set before the program starts
    };

    explicit WaylandVelmor(const Session& session);
    WaylandVelmor() : WaylandVelmor(Session{}) {}

    Sway& sway() { return onSway().sway(); }
    VirtualInput& input() { return onSway().input(); }
    // The main window as the compositor listed it once it was mapped.
    const SwayWindow& mainWindow() const { return onSway().mainWindow(); }
    // The program's windows as the compositor lists them now.
    std::vector<SwayWindow> windows() const;
    // The main window's client area as the compositor lists it now (a move or a change of
    // scale moves it); where it was mapped once it is gone.
    Rect content() const;
    // The title of one of them; empty once it is gone.
    std::string title(WindowId window) const;

private:
    OnSway& onSway() const { return static_cast<OnSway&>(screen()); }
};

} // namespace velmor::test
