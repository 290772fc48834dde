// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QTimer>

namespace velmor {

// The window's timer: an enabled flag and a period in milliseconds. It ticks while it is
// enabled and its period is not 0. Every assignment of the period starts the countdown
// anew, so the next tick comes one period after the assignment.
class WindowTimer : public QObject {
    Q_OBJECT
public:
    explicit WindowTimer(QObject* parent = nullptr);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    int interval() const { return interval_; }
    void setInterval(int milliseconds);
    // Whether a tick is pending.
    bool ticking() const { return timer_.isActive(); }

signals:
    void tick();

private:
    void restart();

    QTimer timer_;
    bool enabled_ = true;
    int interval_ = 0;
};

} // namespace velmor
