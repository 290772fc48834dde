// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmor::test {

// A child process started by a test, ended by its destructor (SIGTERM, then SIGKILL)
// if it still runs. Its stdout and stderr go to files, so that nothing blocks on a pipe.
//
// The child leads a process group of its own; stop() and the destructor end the whole group,
// so helpers it forked do not outlive it. The child also receives `deathSignal` when the
// thread that started it ends, which covers a test binary that crashes or is killed.
class Process {
public:
    struct Options {
        // Added to (or replacing in) the test's environment.
        std::map<std::string, std::string> env{};
        std::string stdinPath{};  // empty: /dev/null (a FIFO the test writes to, for input)
        std::string stdoutPath{}; // empty: /dev/null
        std::string stderrPath{}; // empty: /dev/null; same as stdoutPath: one file
        // Sent to the child when the starting thread ends. SIGTERM for servers that must
        // unregister themselves (jackd, Xvfb); SIGKILL for everything else.
        int deathSignal = SIGKILL;
        // Run as this account (groups cleared to its own group) instead of the test's. The
        // output files are opened before the switch, so they may lie in the test's own
        // directories.
        struct Account {
            uid_t uid;
            gid_t gid;
        };
        std::optional<Account> account{};
    };

    // Throws std::runtime_error if the program cannot be found or run.
    Process(const std::vector<std::string>& argv, const Options& options);
    Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; the exit status (or 128 + signal), or nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends `sig` to the child's process group, unless the child has already ended.
    void signal(int sig);
    // SIGTERM, a short grace period, then SIGKILL; returns the status (-1 if the child
    // could not be reaped even after SIGKILL).
    int stop();

private:
    bool reap();

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// What a short-lived program printed, and how it ended (exit status or 128 + signal).
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end; nullopt if it had to be stopped after `timeout`.
std::optional<RunResult> runProgram(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env,
                                    std::chrono::milliseconds timeout);

// Full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);
// The whole content of a file; empty if it cannot be read.
std::string readFile(const std::string& path);
// What a program wrote to the stderr file at `path`, less the lines libjack's metadata store
// prints itself when another JACK server of the same user ends at that moment: a server's end
// removes /dev/shm/jack_db-UID while a client of any server may be opening it. The tests run
// many servers side by side; these lines are the library's, never the program's.
std::string readProgramErrors(const std::string& path);

// A fresh private directory under the system temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Polls `done` until it is true or `timeout` runs out.
template <class Pred> bool waitUntil(Pred done, std::chrono::milliseconds timeout);

} // namespace velmor::test

#include "tests/support/Process.inl"
