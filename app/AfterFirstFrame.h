// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <functional>

namespace velmor {

// Runs `then` once, from the event loop, after `widget` has painted for the first time: what
// must not hold up the first frame starts there.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QObject* widget, std::function<void()> then);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> then_;
};

} // namespace velmor
