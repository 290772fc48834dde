// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmor::test {

// What /proc shows of a running process: the files it has mapped and those it holds open.

// Every file mapped into `pid`, each once, in the order of the maps.
std::vector<std::string> mappedFiles(pid_t pid);

// The path from which `pid` has mapped the built-in synthesizer's module (velmor-synth.so);
// empty when it has not loaded it.
std::string builtInSynthModule(pid_t pid);

// What each open file descriptor of `pid` points to ("/dev/snd/pcmC0D0p", "socket:[123]").
std::vector<std::string> openFiles(pid_t pid);

// The ALSA playback devices (/dev/snd/pcmC*D*p) that `pid` holds open: dmix opens the card's
// device in each process that plays through it.
std::vector<std::string> openPlaybackDevices(pid_t pid);

// How the kernel schedules a thread: its policy (SCHED_OTHER, SCHED_FIFO, ...) and its
// real-time priority (0 outside real time).
struct ThreadScheduling {
    int tid = 0;
    std::string comm; // the thread's name
    int policy = -1;
    int priority = 0;
};
// Every thread of `pid`, as /proc lists them.
std::vector<ThreadScheduling> schedulingOfThreads(pid_t pid);

// The scheduling of the thread of `pid` named `name` (its comm); nullopt when it has none.
std::optional<ThreadScheduling> threadScheduling(pid_t pid, const std::string& name);

// The processes whose program file is `exe` (a canonical path) and that are not zombies.
std::vector<pid_t> processesOf(const std::string& exe);

} // namespace velmor::test
