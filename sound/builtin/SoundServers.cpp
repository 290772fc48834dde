// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/SoundServers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor::sound {

std::string jackServerSocket() {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    const std::string name = server && *server ? server : "default";
    return "/dev/shm/jack_" + name + "_" + std::to_string(::getuid()) + "_0";
}

bool jackServerListens() {
    return socketAccepts(jackServerSocket());
}

std::string pipeWireSocket() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name.front() == '/')
        return name;
    // Where libpipewire looks: its own variable first, then the session's.
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
        if (const char* runtime = std::getenv(variable); runtime && *runtime)
            return std::string(runtime) + "/" + name;
    return {};
}

bool pipeWireListens() {
    const std::string path = pipeWireSocket();
    return !path.empty() && socketAccepts(path);
}

bool pipeWireIsSessions() {
    const std::string path = pipeWireSocket();
    struct stat status {};
    return !path.empty() && ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == ::getuid();
}

bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A listening server takes it into its backlog at once; a full backlog (EAGAIN) still
    // means someone listens. A socket file nobody listens on refuses (ECONNREFUSED).
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool accepts = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return accepts;
}

} // namespace velmor::sound
