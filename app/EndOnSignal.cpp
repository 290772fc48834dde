// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/EndOnSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velmor {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends: the handler writes, the window's thread reads.
int pipeEnds[2] = {-1, -1};

extern "C" void onEndingSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

EndOnSignal::EndOnSignal(std::function<void(int)> end, QObject* parent)
    : QObject(parent), end_(std::move(end)) {
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndOnSignal::readSignal);
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals)
        ::sigaction(signal, &action, nullptr);
}

EndOnSignal::~EndOnSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals)
        ::sigaction(signal, &action, nullptr);
}

void EndOnSignal::readSignal() {
    unsigned char byte = 0;
    if (::read(pipeEnds[0], &byte, 1) != 1)
        return;
    notifier_->setEnabled(false);
    if (end_)
        end_(byte);
    std::fflush(nullptr);
    // Ends as the signal itself would have: the parent sees the same status.
    std::signal(byte, SIG_DFL);
    ::raise(byte);
}

} // namespace velmor
