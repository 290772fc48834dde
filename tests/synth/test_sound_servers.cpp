// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Whether a sound server is there, from its socket: one that listens counts, a socket file
// left behind by a killed server or daemon does not.
#include "sound/builtin/SoundServers.h"
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor::sound {
namespace {

// A Unix stream socket listening at a path; closed, it leaves its file, as a killed server
// does.
class Listener {
public:
    explicit Listener(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok_ = fd_ >= 0 &&
              ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 4) == 0;
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return ok_; }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

TEST(SoundServers, PipeWireCountsWhereItsClientsLookAndOnlyWhenItListens) {
    test::TempDir session, own, elsewhere;
    struct Case {
        const char* name;
        std::optional<std::string> remote;     // PIPEWIRE_REMOTE
        std::optional<std::string> runtimeDir; // PIPEWIRE_RUNTIME_DIR
        std::string socket;                    // where the daemon listens
        bool there;
    };
    const Case cases[] = {
        {"the session's socket", std::nullopt, std::nullopt, session.path() + "/pipewire-0", true},
        {"a socket of another name", std::nullopt, std::nullopt, session.path() + "/pipewire-1",
         false},
        {"the name in PIPEWIRE_REMOTE", "pipewire-1", std::nullopt, session.path() + "/pipewire-1",
         true},
        {"the path in PIPEWIRE_REMOTE", elsewhere.path() + "/pw", std::nullopt,
         elsewhere.path() + "/pw", true},
        {"PipeWire's own runtime directory", std::nullopt, own.path(), own.path() + "/pipewire-0",
         true},
        {"the session's, with PipeWire's own directory set", std::nullopt, own.path(),
         session.path() + "/pipewire-0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv environment;
        environment.set("XDG_RUNTIME_DIR", session.path());
        environment.set("PIPEWIRE_REMOTE", c.remote);
        environment.set("PIPEWIRE_RUNTIME_DIR", c.runtimeDir);
        {
            Listener daemon(c.socket);
            ASSERT_TRUE(daemon.ok()) << c.socket;
            EXPECT_EQ(pipeWireListens(), c.there);
            EXPECT_EQ(pipeWireIsSessions(), c.there);
            daemon.close();
            ASSERT_TRUE(std::filesystem::exists(c.socket));
            EXPECT_FALSE(pipeWireListens()) << "a socket left by a killed daemon";
            EXPECT_EQ(pipeWireIsSessions(), c.there) << "a killed daemon's socket, to wait for";
        }
        std::filesystem::remove(c.socket);
        EXPECT_FALSE(pipeWireIsSessions()) << "no socket";
        std::ofstream(c.socket) << "not a socket";
        EXPECT_FALSE(pipeWireListens()) << "a plain file";
        EXPECT_FALSE(pipeWireIsSessions()) << "a plain file";
        std::filesystem::remove(c.socket);
    }
    test::ScopedEnv environment;
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("PIPEWIRE_RUNTIME_DIR", std::nullopt);
    environment.set("PIPEWIRE_REMOTE", std::nullopt);
    EXPECT_EQ(pipeWireSocket(), "");
    EXPECT_FALSE(pipeWireListens());
}

// A real server: there while it runs; once killed outright its socket file stays, and does
// not count.
TEST(SoundServers, AJackServerCountsWhileItRunsAndNotOnceKilled) {
    test::JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    test::ScopedEnv environment;
    environment.set("JACK_DEFAULT_SERVER", server.name());
    EXPECT_EQ(jackServerSocket(),
              "/dev/shm/jack_" + server.name() + "_" + std::to_string(::getuid()) + "_0");
    EXPECT_TRUE(jackServerListens());
    server.kill(SIGKILL);
    EXPECT_TRUE(std::filesystem::exists(jackServerSocket())) << "no socket file left to test";
    EXPECT_FALSE(jackServerListens());
    environment.set("JACK_DEFAULT_SERVER", std::nullopt);
    EXPECT_EQ(jackServerSocket(), "/dev/shm/jack_default_" + std::to_string(::getuid()) + "_0");
}

} // namespace
} // namespace velmor::sound
