// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/QtPlatform.h"
#include "sound/SystemMidiOut.h"
#include "takes/TakeRecorder.h"

#include <QApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmor {

// What the program has started, in the order it goes again: the window first, the MIDI
// output last. Kept in place (never moved) until the event loop has ended.
struct Program {
    std::unique_ptr<SystemMidiOut> midi;
    // What is played, kept between the window and the output; null with --no-takes.
    std::unique_ptr<TakeRecorder> takes;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<Sound> sound;
    std::unique_ptr<QtPlatform> platform;
    std::unique_ptr<MainWindow> window;
    // Set: the program ends with this status without an event loop (the list printed, no
    // display, an output that is not there or did not open).
    std::optional<int> status;
};

// Seen at each moment of the start, for timing it from outside: "toolkit" once the
// application object exists, "window" once it shows; `playTo` may put itself between the
// window and the MIDI output (it returns what the window plays to).
struct StartWatch {
    std::function<void(std::string_view moment)> mark;
    std::function<MidiOut&(MidiOut& output)> playTo;
};

// Everything the program does between its command line and its event loop: the sound
// libraries quieted, the output list printed or the MIDI ports listed while the toolkit
// starts, the window shown, and once its first frame is out, the built-in synthesizer and
// the MIDI keyboards. `program` is filled in place.
void startProgram(Program& program, const Options& options, const StartWatch& watch = {});

} // namespace velmor
