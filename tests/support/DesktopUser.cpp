// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/DesktopUser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kAccount = "velmor-desktop";

std::optional<DesktopUser> lookUp(const std::string& name) {
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr)
        return std::nullopt;
    return DesktopUser{name, entry->pw_uid, entry->pw_gid, false};
}

// Every directory from the root down to `path` lets others through, and the file itself lets
// them read and run it.
bool openToOthers(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
        return false;
    for (auto dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
        if (dir == dir.root_path())
            break;
    }
    return true;
}

// One directory per test process for the copies, readable by everyone, removed at exit.
const std::string& stageDir() {
    static const TempDir dir;
    static std::once_flag opened;
    std::call_once(opened, [] { chmod(dir.path().c_str(), 0755); });
    return dir.path();
}

// The value of the option `key` in a sanitizer's option string "a=1:b=2", or empty.
std::string optionValue(const std::string& options, const std::string& key) {
    std::size_t start = 0;
    while (start <= options.size()) {
        const std::size_t end = std::min(options.find(':', start), options.size());
        const std::string item = options.substr(start, end - start);
        if (item.starts_with(key + "="))
            return item.substr(key.size() + 1);
        start = end + 1;
    }
    return {};
}

} // namespace

std::optional<Process::Options::Account> DesktopUser::account() const {
    if (self)
        return std::nullopt;
    return Process::Options::Account{uid, gid};
}

std::map<std::string, std::string> DesktopUser::env(const std::string& home) const {
    std::map<std::string, std::string> env{{"HOME", home}, {"USER", name}, {"LOGNAME", name}};
    // A sanitized program that cannot read its suppression file stops at once.
    for (const char* variable : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr)
            continue;
        std::string options = value;
        const std::string file = optionValue(options, "suppressions");
        if (!file.empty()) {
            const std::string copy = reachablePath(*this, file);
            options.replace(options.find("suppressions=" + file), 13 + file.size(),
                            "suppressions=" + copy);
        }
        env[variable] = options;
    }
    return env;
}

std::optional<DesktopUser> desktopUser(std::string& failure) {
    if (geteuid() != 0) {
        const passwd* entry = getpwuid(geteuid());
        return DesktopUser{entry != nullptr ? entry->pw_name : std::to_string(geteuid()), geteuid(),
                           getegid(), true};
    }
    if (auto user = lookUp(kAccount))
        return user;
    // root's PATH under sudo or su may lack the sbin directories.
    std::string useradd = findProgram("useradd");
    if (useradd.empty())
        useradd = "/usr/sbin/useradd";
    // Tests that start at the same moment may both create it: one of them wins, the other
    // finds the account made, or the password files locked for a moment.
    std::optional<RunResult> made;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        try {
            made = runProgram({useradd, "--system", "--no-create-home", "--home-dir",
                               "/nonexistent", "--shell", "/usr/sbin/nologin", kAccount},
                              {}, 30s);
        } catch (const std::exception& e) {
            failure = std::string("cannot create the unprivileged account ") + kAccount +
                      " for the desktop session: " + e.what();
            return std::nullopt;
        }
        if (auto user = lookUp(kAccount))
            return user;
        std::this_thread::sleep_for(200ms);
    } while (made && made->err.find("lock") != std::string::npos &&
             std::chrono::steady_clock::now() < deadline);
    failure = std::string("cannot create the unprivileged account ") + kAccount +
              " for the desktop session: " +
              (made ? "useradd: " + made->err : std::string("useradd did not end"));
    return std::nullopt;
}

std::string reachablePath(const DesktopUser& user, const std::string& file,
                          const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path source = fs::absolute(file);
    const std::string copyName = name.empty() ? source.filename().string() : name;
    if ((user.self || openToOthers(source)) && copyName == source.filename().string())
        return source.string();
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const fs::path copy = fs::path(stageDir()) / copyName;
    std::error_code ec;
    if (!fs::exists(copy, ec)) {
        const fs::path part = copy.string() + ".part";
        fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw std::runtime_error("cannot copy " + source.string() + ": " + ec.message());
        fs::permissions(part, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::rename(part, copy);
    }
    return copy.string();
}

bool giveTo(const DesktopUser& user, const std::string& path) {
    return chmod(path.c_str(), 0700) == 0 &&
           (user.self || chown(path.c_str(), user.uid, user.gid) == 0);
}

} // namespace velmor::test
