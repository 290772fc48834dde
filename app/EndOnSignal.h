// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

namespace velmor {

// SIGTERM, SIGINT and SIGHUP end the program in order rather than at once: on the window's
// thread, `end` runs (it closes what a sound server would otherwise have to find dead), and the
// signal then ends the process as it would have, so that whoever sent it sees it did. Should
// `end` not be done within kSignalEndBound (a window's thread that does not come back), the
// process ends all the same. Needs the application object; installed once.
void endOnSignal(std::function<void()> end);

} // namespace velmor
