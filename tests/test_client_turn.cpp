// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The turns this user's JACK clients take to open and close: a lock in the user's own
// runtime directory, or none.
#include "sound/jack/ClientTurn.h"
#include "tests/support/JackServer.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ClientTurn, InTheUsersOwnRuntimeDirectoryOneTurnWaitsForTheOther) {
    TempDir runtime; // mode 0700, the test's own
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    std::atomic<bool> released{false};
    auto first = std::make_unique<ClientTurn>(2000ms);
    ASSERT_TRUE(first->held());
    EXPECT_EQ(entries(runtime.path()), std::set<std::string>{"velmor-jack-client.lock"});
    auto second = std::async(std::launch::async, [&] {
        ClientTurn turn(10s);
        return turn.held() && released.load();
    });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "no wait for the turn";
    released = true;
    first.reset();
    EXPECT_TRUE(second.get()) << "the second turn was not held after the first";
    // Gone once no one holds it.
    EXPECT_EQ(entries(runtime.path()), std::set<std::string>{});
    // A turn that cannot be had in time goes unguarded.
    ClientTurn holding(2000ms);
    ClientTurn late(50ms);
    EXPECT_TRUE(holding.held());
    EXPECT_FALSE(late.held());
}

TEST(ClientTurn, WithoutARuntimeDirectoryOnlyTheUserCanWriteThereIsNoLock) {
    TempDir base;
    const std::string open = base.path() + "/open";
    const std::string foreign = base.path() + "/foreign";
    const std::string link = base.path() + "/link";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const std::string own = base.path() + "/own";
    std::filesystem::create_directory(own);
    ::chmod(own.c_str(), 0700);
    std::filesystem::create_directory_symlink(own, link);
    std::vector<std::optional<std::string>> dirs = {open, link, base.path() + "/missing",
                                                    std::string("relative"), std::nullopt};
    // Another account's directory, where the test can make one.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(foreign);
        ::chmod(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        dirs.push_back(foreign);
    }
    for (const auto& dir : dirs) {
        const ScopedEnv env("XDG_RUNTIME_DIR", dir);
        ClientTurn turn(2000ms);
        EXPECT_FALSE(turn.held()) << dir.value_or("(unset)");
    }
    for (const std::string& dir : {open, own})
        EXPECT_EQ(entries(dir), std::set<std::string>{}) << dir;
}

// A server stopped (SIGSTOP) keeps libjack's open for as long as it is stopped: the open gives
// up at its bound, the server counts as not answering, and no second open is tried while the
// first is under way; once the server goes on, the open left behind ends by itself (closing
// what it got), and the next open gets a client.
TEST(OpenClient, AServerThatDoesNotAnswerIsLeftBehindAndAnsweredOnceItGoesOn) {
    JackServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    const ScopedEnv noTurn("XDG_RUNTIME_DIR", std::nullopt);
    // The variables the server's clients are given, for the in-process clients.
    const ScopedEnv env(server.env());
    ASSERT_FALSE(serverHangs());
    server.signal(SIGSTOP);
    auto first = std::async(std::launch::async, [] { return openClient(500ms); });
    const bool returned = first.wait_for(30s) == std::future_status::ready;
    const bool hangs = serverHangs();
    auto second = std::async(std::launch::async, [] { return openClient(500ms); });
    const bool secondReturned = second.wait_for(30s) == std::future_status::ready;
    server.signal(SIGCONT);
    ASSERT_TRUE(returned) << "the open waited for the stopped server";
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_TRUE(hangs);
    ASSERT_TRUE(secondReturned) << "a second open waited for the stopped server";
    EXPECT_EQ(second.get(), nullptr);

    ASSERT_TRUE(waitUntil([] { return !serverHangs(); }, 30s))
        << "the open left behind did not end once the server went on";
    _jack_client* client = openClient();
    ASSERT_NE(client, nullptr) << "no client once the server went on";
    EXPECT_TRUE(closeClientWithin(client, false, 10000ms));
}

} // namespace
} // namespace velmor::test
