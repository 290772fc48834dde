#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmor::test {

// A child process started by a test, ended by its destructor (SIGTERM, then SIGKILL)
// if it still runs. Its stdout and stderr go to files, so that nothing blocks on a pipe.
class Process {
public:
    struct Options {
        std::map<std::string, std::string> env; // added to (or replacing in) the test's environment
        std::string stdoutPath;                 // empty: /dev/null
        std::string stderrPath;                 // empty: /dev/null
    };

    Process(const std::vector<std::string>& argv, const Options& options);
    Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; the exit status (or 128 + signal), or nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig);
    // SIGTERM, a short grace period, then SIGKILL; returns the status.
    int stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);
// A fresh private directory under the system temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Polls `done` until it is true or `timeout` runs out.
template <class Pred> bool waitUntil(Pred done, std::chrono::milliseconds timeout);

} // namespace velmor::test

#include "tests/support/Process.inl"
