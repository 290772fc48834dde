// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/Platform.h"

namespace velmor {

// The desktop as Qt provides it.
class QtPlatform : public Platform {
public:
    void beep() override;
    void messageBox(const std::string& text, BoxStyle style, const std::string& title) override;
    [[noreturn]] void endProgram(int exitStatus) override;
};

} // namespace velmor
