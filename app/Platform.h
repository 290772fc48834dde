// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>

namespace velmor {

// Message-box style words: OK button only, with or without the information icon.
enum class BoxStyle { Plain = 0, Information = 64 };

// What the program needs of the desktop besides its window: the beep, the modal
// message box and the immediate end of the process.
class Platform {
public:
    virtual ~Platform() = default;

    virtual void beep() = 0;
    // Shows a modal box and returns when the user has closed it. An empty title
    // means the application's own title.
    virtual void messageBox(const std::string& text, BoxStyle style, const std::string& title) = 0;
    // Ends the process at once with `exitStatus` (0: success); the real one never returns.
    virtual void endProgram(int exitStatus) = 0;
};

} // namespace velmor
