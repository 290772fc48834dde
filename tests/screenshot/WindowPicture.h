// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Screenshot.h"

#include <optional>
#include <string>

namespace velmor::test {

// The main window as the program draws it: the real program under a virtual X server,
// sending to a private JACK dummy server whose peer is jack_midi_dump, so that no warning box
// comes first; nothing pressed, the pointer off the window. The client area only (a virtual
// X server has no window manager to frame it).
struct WindowPicture {
    std::optional<Screenshot> picture;
    std::string failure; // why there is no picture
};
WindowPicture takeWindowPicture();

// What differs between two pictures of the window, for a person: the sizes, or how many
// pixels differ, where, and in which controls. Empty when every pixel is the same.
std::string pictureDifferences(const Screenshot& expected, const Screenshot& actual);

} // namespace velmor::test
