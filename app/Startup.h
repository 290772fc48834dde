// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/MainWindow.h"

#include <memory>

namespace velmor {

// Creates the window and runs its load sequence; shows it unless the program has ended.
// Null when the program has ended before its window could be shown.
std::unique_ptr<MainWindow> startVelmor(Sound& sound, Platform& platform);

} // namespace velmor
