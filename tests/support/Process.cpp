// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmor::test {

namespace {

// The grace period between SIGTERM and SIGKILL, and the bound on reaping after SIGKILL.
constexpr std::chrono::milliseconds kStopGrace{3000};
constexpr std::chrono::milliseconds kKillWait{5000};

// Exit code that the child uses when exec fails; the errno travels through a pipe.
constexpr int kExecFailed = 127;

std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        if (!overrides.contains(key))
            result.push_back(item);
    }
    for (const auto& [key, value] : overrides)
        result.push_back(key + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Only async-signal-safe calls from here on: the parent may have other threads (libjack's).
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp,
                            const char* inPath, const char* outPath, const char* errPath,
                            bool sharedOut, int deathSignal, pid_t parent, int errorFd,
                            const Process::Options::Account* account) {
    setpgid(0, 0);
    const auto fail = [errorFd] {
        const int e = errno;
        (void)!write(errorFd, &e, sizeof e);
        _exit(kExecFailed);
    };
    const int in = open(inPath, O_RDONLY);
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = sharedOut ? out : open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        fail();
    // Before the death signal: a change of credentials clears it.
    if (account != nullptr && (setgroups(1, &account->gid) != 0 || setgid(account->gid) != 0 ||
                               setuid(account->uid) != 0))
        fail();
    prctl(PR_SET_PDEATHSIG, deathSignal);
    if (getppid() != parent) // the parent died before prctl took effect
        _exit(kExecFailed);

    // Ignored signals survive exec; give the program the defaults it expects.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Descriptors the test holds (JACK and X connections, log files) stay with the test.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit limit {};
        const int maxFd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                              ? static_cast<int>(limit.rlim_cur)
                              : 65536;
        for (int fd = 3; fd < maxFd; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execve(path, argv, envp);
    const int e = errno;
    (void)!write(errorFd, &e, sizeof e);
    _exit(kExecFailed);
}

int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

Process::Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}

Process::Process(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty())
        throw std::runtime_error("Process: empty command line");
    const std::string path = findProgram(argv.front());
    if (path.empty())
        throw std::runtime_error("Process: program not found: " + argv.front());

    // Everything the child needs is prepared before fork.
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = buildEnvironment(options.env);
    std::vector<char*> argPtrs = pointers(args);
    std::vector<char*> envPtrs = pointers(envStrings);
    const std::string inPath = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
    const std::string outPath = options.stdoutPath.empty() ? "/dev/null" : options.stdoutPath;
    const std::string errPath = options.stderrPath.empty() ? "/dev/null" : options.stderrPath;
    const bool sharedOut = !options.stdoutPath.empty() && options.stdoutPath == options.stderrPath;

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("Process: pipe: ") + std::strerror(errno));

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        throw std::runtime_error(std::string("Process: fork: ") + std::strerror(e));
    }
    if (child == 0) {
        close(errorPipe[0]);
        execChild(path.c_str(), argPtrs.data(), envPtrs.data(), inPath.c_str(), outPath.c_str(),
                  errPath.c_str(), sharedOut, options.deathSignal, parent, errorPipe[1],
                  options.account ? &*options.account : nullptr);
    }
    pid_ = child;
    close(errorPipe[1]);

    // The pipe closes on exec; until then the child may still report that exec failed.

    int childErrno = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        status_ = decodeStatus(status);
        throw std::runtime_error("Process: cannot run " + path + ": " + std::strerror(childErrno));
    }
}

Process::~Process() {
    if (pid_ > 0 && !status_)
        stop();
}

// Collects the exit status once the child has ended. Before reaping, the rest of its
// process group is killed: while the leader is an unreaped zombie its pid cannot be
// reused, so the group id still names only what the child left behind.
bool Process::reap() {
    if (status_)
        return true;
    if (pid_ <= 0)
        return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) { // reaped elsewhere; nothing more to learn
            status_ = -1;
            return true;
        }
        return false;
    }
    if (info.si_pid == 0)
        return false;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decodeStatus(status);
    return true;
}

bool Process::running() {
    return !reap();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (waitUntil([this] { return reap(); }, timeout))
        return status_;
    return std::nullopt;
}

void Process::signal(int sig) {
    if (!reap())
        ::kill(-pid_, sig);
}

int Process::stop() {
    if (reap())
        return *status_;
    ::kill(-pid_, SIGTERM);
    if (auto status = wait(kStopGrace))
        return *status;
    ::kill(-pid_, SIGKILL);
    if (auto status = wait(kKillWait))
        return *status;
    std::fprintf(stderr, "velmor test support: process %d survives SIGKILL\n",
                 static_cast<int>(pid_));
    return -1;
}

std::optional<RunResult> runProgram(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env,
                                    std::chrono::milliseconds timeout) {
    TempDir dir;
    const std::string outPath = dir.path() + "/out";
    const std::string errPath = dir.path() + "/err";
    Process process(argv, {.env = env, .stdoutPath = outPath, .stderrPath = errPath});
    const auto status = process.wait(timeout);
    if (!status)
        return std::nullopt; // the destructor stops it
    return RunResult{*status, readFile(outPath), readProgramErrors(errPath)};
}

std::string findProgram(const std::string& name) {
    const auto executable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return executable(name) ? name : std::string();
    const char* pathEnv = std::getenv("PATH");
    std::istringstream dirs(pathEnv != nullptr ? pathEnv : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executable(candidate))
            return candidate;
    }
    return {};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string readProgramErrors(const std::string& path) {
    std::istringstream text(readFile(path));
    std::string kept;
    std::string line;
    while (std::getline(text, line)) {
        if (line.starts_with("/dev/shm/jack_db-"))
            continue;
        kept += line;
        if (!text.eof())
            kept += '\n';
    }
    return kept;
}

TempDir::TempDir() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty())
        base = "/tmp";
    std::string pattern = base + "/velmor-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("TempDir: mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace velmor::test
