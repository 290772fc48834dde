// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>

// Whether a sound server is there to ask, from the socket its clients reach it by: cheap
// enough to ask every few milliseconds, and without any of the servers' libraries. Used by
// the program's listing and by the built-in synthesizer, which looks for its output again
// after losing it.
namespace velmor::sound {

// Where a JACK server (jackd2) listens for clients: /dev/shm/jack_<server>_<uid>_0, the
// server named by $JACK_DEFAULT_SERVER, else "default".
std::string jackServerSocket();
// Whether a JACK server accepts connections on its socket. A socket left by a killed server
// refuses them.
bool jackServerListens();

// Where the session's PipeWire listens: $PIPEWIRE_REMOTE when it is an absolute path, else
// that name (or "pipewire-0") in $PIPEWIRE_RUNTIME_DIR, else in $XDG_RUNTIME_DIR; empty when
// none says where.
std::string pipeWireSocket();
// Whether PipeWire accepts connections on its socket (a killed daemon's socket does not).
bool pipeWireListens();
// Whether the session has a PipeWire to wait for: its socket file is there, a socket of this
// user's, whether or not it accepts now (a daemon killed or restarting leaves it; a
// socket-activated one accepts anyway).
bool pipeWireIsSessions();

// Whether a Unix stream socket at `path` accepts a connection now: connected without waiting
// and closed at once.
bool socketAccepts(const std::string& path);

} // namespace velmor::sound
