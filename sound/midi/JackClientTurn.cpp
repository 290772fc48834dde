// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/JackClientTurn.h"

#include <jack/jack.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "VELMOR";
constexpr int kOpenAttempts = 8;
constexpr auto kOpenTurnBound = std::chrono::milliseconds(2000);
constexpr auto kCloseTurnBound = std::chrono::milliseconds(250);

} // namespace

ClientTurn::ClientTurn(std::chrono::milliseconds bound) {
    const std::string path = "/dev/shm/velmor-jack-client-" + std::to_string(::getuid());
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return;
    const auto deadline = Clock::now() + bound;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ClientTurn::~ClientTurn() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

jack_client_t* openClient() {
    ClientTurn turn(kOpenTurnBound);
    for (int attempt = 1;; ++attempt) {
        jack_status_t status{};
        if (jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status))
            return client;
        if ((status & JackServerFailed) != 0 || attempt == kOpenAttempts)
            return nullptr; // no server to talk to, or not a passing clash
        // A spread of waits, so that two clashing programs do not meet again.
        const auto spread = Clock::now().time_since_epoch().count() % 4000;
        std::this_thread::sleep_for(std::chrono::microseconds(2000 * attempt + spread));
    }
}

void closeClient(jack_client_t* client) {
    ClientTurn turn(kCloseTurnBound);
    jack_client_close(client);
}

} // namespace velmor
