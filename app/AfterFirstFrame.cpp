// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/AfterFirstFrame.h"

#include <QEvent>
#include <QTimer>

#include <utility>

namespace velmor {

AfterFirstFrame::AfterFirstFrame(QObject* widget, std::function<void()> then)
    : QObject(widget), then_(std::move(then)) {
    widget->installEventFilter(this);
}

bool AfterFirstFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && then_) {
        watched->removeEventFilter(this);
        // Queued: the paint under way finishes, and its frame goes out, first.
        QTimer::singleShot(0, this, [this] {
            if (auto then = std::exchange(then_, nullptr))
                then();
        });
    }
    return false;
}

} // namespace velmor
