// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace velmor {

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C at the terminal, the terminal gone) end the
// program through its own shutdown: the handler only writes the signal's number into a pipe,
// and the window's thread reads it there and calls `end`, then ends the process by that
// signal as the default action would have.
class EndOnSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; the pipe is read once the event loop runs.
    EndOnSignal(std::function<void(int signal)> end, QObject* parent = nullptr);
    ~EndOnSignal() override;

private:
    void readSignal();

    std::function<void(int)> end_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace velmor
