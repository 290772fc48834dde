// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/Startup.h"

namespace velmor {

std::unique_ptr<MainWindow> startVelmor(Sound& sound, Platform& platform) {
    auto window = std::make_unique<MainWindow>(sound, platform);
    if (!window->Form_Load())
        return nullptr;
    window->show();
    return window;
}

} // namespace velmor
