// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>

// libjack's client type, declared here so that JACK's headers stay out of the includers.
struct _jack_client;

namespace velmor {

// While a client opens, its name is taken machine-wide: the server answers on a socket in
// /dev/shm named after the client and the user alone, whichever server it is. Two clients
// "VELMOR" opening at the same moment, even on different servers, make one open fail or hang
// in libjack for good. So this user's VELMOR clients, in every process and in the program
// and the synthesizer's module alike, take turns to open and close clients under a lock of
// their own: an flock on a file in $XDG_RUNTIME_DIR, released when its holder ends, however
// it ends. Only a directory that is the user's own and closed to everyone else (mode 0700)
// holds it, so that no other account can take the lock first; without one, there is no lock
// and openClient()'s retries are all there is. The file is there only while a turn is held.
//
// Holds the turn while it lives. Without it after `bound` (another process is stuck holding
// it), the caller goes on unguarded rather than waiting longer.
class ClientTurn {
public:
    explicit ClientTurn(std::chrono::milliseconds bound);
    ~ClientTurn(); // releases the turn
    ClientTurn(const ClientTurn&) = delete;
    ClientTurn& operator=(const ClientTurn&) = delete;
    bool held() const { return fd_ >= 0; } // false: unguarded

private:
    int dir_ = -1; // the runtime directory, while the turn is held
    int fd_ = -1;  // the lock file, locked
};

// How long an open waits for the server: one that takes longer (stopped, stuck in its driver,
// still starting) counts as absent for now.
inline constexpr auto kOpenBound = std::chrono::milliseconds(2000);
// How long a close waits for the server before it leaves the close to finish by itself.
inline constexpr auto kCloseBound = std::chrono::milliseconds(250);

// A client "VELMOR" on the running server, never starting one, or null when no server answers
// within kOpenBound (or `bound`), counted once the turn is taken (or half of it has passed).
// Takes the turn, and tries again a few times when an open fails all the same. The open runs on a
// thread of its own: one the server keeps past the bound is left behind and closes what it gets, if
// it ever returns (see serverHangs()).
_jack_client* openClient();
_jack_client* openClient(std::chrono::milliseconds bound);
// The same under another client name (the MIDI keyboard's input has a client of its own).
_jack_client* openClient(std::chrono::milliseconds bound, const char* name);

// Whether an open that the server did not answer in time is still under way. Meanwhile libjack
// holds its own lock, which every open and close in the process takes, so no new open is tried:
// openClient() returns null at once, and the server counts as not answering.
bool serverHangs();

// Closes `client` in turn (libjack deactivates an active client first), waiting at most
// kCloseBound for the server.
void closeClient(_jack_client* client);

// Closes `client` in turn, deactivating it first when `deactivate`, waiting at most `bound`.
// False when the server did not answer in time: the close goes on on a thread left behind,
// and what the client's callbacks use must stay for good (KeptForGood.h).
bool closeClientWithin(_jack_client* client, bool deactivate, std::chrono::milliseconds bound);

} // namespace velmor
