// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/jack/ClientTurn.h"

#include <jack/jack.h>

#include "sound/LeftBehind.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "VELMOR";
constexpr int kOpenAttempts = 8;
constexpr auto kOpenTurnBound = std::chrono::milliseconds(2000);
constexpr auto kCloseTurnBound = std::chrono::milliseconds(250);
constexpr const char* kLockName = "velmor-jack-client.lock";

// The user's runtime directory, open; -1 when there is none that only this user can write to.
int openRuntimeDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return -1;
    const int dir = ::open(runtime, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return -1;
    // Checked on the directory opened, in which the lock file is then opened.
    struct stat info {};
    if (::fstat(dir, &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700)
        return dir;
    ::close(dir);
    return -1;
}

// An open the server kept past its bound is still under way (see serverHangs()).
std::atomic<bool> openLeftBehind{false};

jack_client_t* openWithRetries(const std::string& name) {
    for (int attempt = 1;; ++attempt) {
        jack_status_t status{};
        if (jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status))
            return client;
        if ((status & JackServerFailed) != 0 || attempt == kOpenAttempts)
            return nullptr; // no server to talk to, or not a passing clash
        // A spread of waits, so that two clashing programs do not meet again.
        const auto spread = Clock::now().time_since_epoch().count() % 4000;
        std::this_thread::sleep_for(std::chrono::microseconds(2000 * attempt + spread));
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock on `fd`, trying until `deadline`.
bool lockBefore(int fd, Clock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An open on a thread of its own, shared with the caller, which may leave it behind.
struct Opening {
    std::string name;
    std::mutex mutex;
    bool finished = false;
    bool abandoned = false; // the caller has gone: the thread closes what it gets
    jack_client_t* client = nullptr;

    void run() {
        jack_client_t* opened = openWithRetries(name);
        std::unique_lock lock(mutex);
        finished = true;
        if (!abandoned) {
            client = opened;
            return;
        }
        lock.unlock();
        if (opened) {
            ClientTurn turn(kCloseTurnBound);
            jack_client_close(opened);
        }
        openLeftBehind.store(false, std::memory_order_release);
    }
};

} // namespace

ClientTurn::ClientTurn(std::chrono::milliseconds bound) {
    dir_ = openRuntimeDir();
    if (dir_ < 0)
        return;
    const auto deadline = Clock::now() + bound;
    // The holder removes the file as it lets go (the directory keeps nothing of the program's
    // between turns), so a lock won on a file that no longer has the name is tried again.
    while (fd_ < 0) {
        const int fd = ::openat(dir_, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            break;
        const bool locked = lockBefore(fd, deadline);
        struct stat held {};
        struct stat named {};
        if (locked && ::fstat(fd, &held) == 0 &&
            ::fstatat(dir_, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
            fd_ = fd;
        else
            ::close(fd);
        if (!locked)
            break;
    }
    if (fd_ < 0) {
        ::close(dir_);
        dir_ = -1;
    }
}

ClientTurn::~ClientTurn() {
    if (fd_ < 0)
        return;
    ::unlinkat(dir_, kLockName, 0);
    ::close(fd_); // releases the lock
    ::close(dir_);
}

jack_client_t* openClient() {
    return openClient(std::chrono::duration_cast<std::chrono::milliseconds>(kOpenBound));
}

jack_client_t* openClient(std::chrono::milliseconds bound) {
    return openClient(bound, kClientName);
}

jack_client_t* openClient(std::chrono::milliseconds bound, const char* name) {
    if (openLeftBehind.load(std::memory_order_acquire))
        return nullptr;
    // The open has its whole bound after the turn: a turn another program holds (its own open,
    // slow on a loaded machine) does not shorten it. Against a server that does not answer,
    // that program waits its bound too, and lets go of the turn then.
    ClientTurn turn(std::min(bound, kOpenTurnBound) / 2);
    auto opening = std::make_shared<Opening>();
    opening->name = name;
    if (!finishesWithin(bound, [opening] { opening->run(); })) {
        const std::lock_guard lock(opening->mutex);
        if (!opening->finished) {
            opening->abandoned = true;
            openLeftBehind.store(true, std::memory_order_release);
            return nullptr;
        }
    }
    const std::lock_guard lock(opening->mutex);
    return opening->client;
}

bool serverHangs() {
    return openLeftBehind.load(std::memory_order_acquire);
}

void closeClient(jack_client_t* client) {
    closeClientWithin(client, false, kCloseBound);
}

bool closeClientWithin(jack_client_t* client, bool deactivate, std::chrono::milliseconds bound) {
    // Held here, not on the thread: a close left behind keeps no other program's turn.
    ClientTurn turn(kCloseTurnBound);
    return finishesWithin(bound, [client, deactivate] {
        if (deactivate)
            jack_deactivate(client);
        jack_client_close(client);
    });
}

} // namespace velmor
