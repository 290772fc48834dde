// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/EndOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velmor {

namespace {

// The end's closes are bounded in themselves (the synthesizer's flush and close, the keyboard
// input's close: about a second and a half against a server that does not answer); past this
// the process ends without them.
constexpr unsigned kSignalEndBound = 3; // seconds

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};

// Async-signal-safe: the signal goes to the window's thread through the pipe; a second one,
// or the first should the pipe be full, ends the process at once.
void onSignal(int sig) {
    static volatile std::sig_atomic_t seen = 0;
    const unsigned char number = static_cast<unsigned char>(sig);
    if (seen || ::write(pipeEnds[1], &number, 1) != 1) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    seen = 1;
    // SIGALRM's own action ends the process, should the end not come back in time.
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(kSignalEndBound);
}

} // namespace

void endOnSignal(std::function<void()> end) {
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, end] {
        unsigned char number = 0;
        if (::read(pipeEnds[0], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        end();
        std::fflush(nullptr);
        ::signal(number, SIG_DFL);
        ::raise(number);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

} // namespace velmor
