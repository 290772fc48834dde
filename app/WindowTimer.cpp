// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/WindowTimer.h"

namespace velmor {

WindowTimer::WindowTimer(QObject* parent) : QObject(parent) {
    // A coarse timer may fire several percent off, which a listener hears at once.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &WindowTimer::tick);
}

void WindowTimer::setEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    restart();
}

void WindowTimer::setInterval(int milliseconds) {
    interval_ = milliseconds;
    restart();
}

void WindowTimer::restart() {
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
    else
        timer_.stop();
}

} // namespace velmor
