// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "takes/TakeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string home() {
    return environment("HOME");
}

std::string failed(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// A line of user-dirs.dirs: XDG_MUSIC_DIR="$HOME/Music" (an absolute path, or one from $HOME).
std::optional<std::string> musicDirectory(const std::string& dirsFile) {
    std::ifstream in(dirsFile);
    std::string line;
    const std::string key = "XDG_MUSIC_DIR=\"";
    while (std::getline(in, line)) {
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME"))
            value = home() + value.substr(5);
        // xdg-user-dir gives the home itself for a folder that is not set; so does this.
        if (value.empty() || value.front() != '/' || value == home() || value == home() + "/")
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fsync(fd);
    ::close(fd);
    return true;
}

} // namespace

std::string defaultTakesFolder() {
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty() || data.front() != '/')
        data = home() + "/.local/share";
    return data + "/velmor/takes";
}

std::string savedTakesFolder() {
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/')
        config = home() + "/.config";
    return musicDirectory(config + "/user-dirs.dirs").value_or(home() + "/Music") + "/VELMOR";
}

std::string takeName(std::int64_t startedAt) {
    const std::time_t seconds = static_cast<std::time_t>(startedAt / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d %H-%M-%S", &local);
    return name;
}

bool makeFolders(const std::string& path, std::string& error) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = failed(part);
            return false;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        error = failed(path);
        return false;
    }
    return true;
}

std::optional<std::string> writeTakeFile(const std::string& folder, const std::string& name,
                                         std::string_view bytes, bool replace, std::string& error) {
    if (!makeFolders(folder, error))
        return std::nullopt;
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failed(folder);
        return std::nullopt;
    }
    bool written = true;
    for (std::size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        at += written ? static_cast<std::size_t>(n) : 0;
    }
    written = written && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (!written)
        error = failed(folder + "/" + name + ".mid");
    if (::close(fd) != 0 && written) {
        written = false;
        error = failed(folder + "/" + name + ".mid");
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    for (int copy = 1; copy < 1000; ++copy) {
        const std::string path =
            folder + "/" + name + (copy == 1 ? "" : " (" + std::to_string(copy) + ")") + ".mid";
        const int renamed = replace ? ::rename(temporary.c_str(), path.c_str())
                                    : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD,
                                                  path.c_str(), RENAME_NOREPLACE);
        if (renamed == 0) {
            syncFolder(folder);
            return path;
        }
        if (errno != EEXIST) {
            error = failed(path);
            break;
        }
    }
    ::unlink(temporary.c_str());
    return std::nullopt;
}

void pruneTakes(const std::string& folder, std::size_t keep) {
    static const std::regex kAutomatic(R"(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}( \(\d+\))?\.mid)");
    std::vector<std::string> takes;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::regex_match(entry->d_name, kAutomatic))
                takes.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    if (takes.size() <= keep)
        return;
    // The names sort as their starts do; copies of one second by their number.
    std::sort(takes.begin(), takes.end(), [](const std::string& a, const std::string& b) {
        const auto key = [](const std::string& n) {
            const std::string stamp = n.substr(0, 19);
            const std::size_t open = n.find(" (");
            const int copy = open == std::string::npos ? 1 : std::atoi(n.c_str() + open + 2);
            return std::pair(stamp, copy);
        };
        return key(a) < key(b);
    });
    for (std::size_t i = 0; i + keep < takes.size(); ++i)
        ::unlink((folder + "/" + takes[i]).c_str());
}

std::vector<std::string> journalsIn(const std::string& folder) {
    std::vector<std::string> journals;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.size() > 8 && name.ends_with(".journal") && name.front() != '.')
                journals.push_back(folder + "/" + std::string(name));
        }
        ::closedir(dir);
    }
    std::sort(journals.begin(), journals.end());
    return journals;
}

std::optional<std::string> readWholeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = failed(path);
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = failed(path);
        return std::nullopt;
    }
    return content;
}

} // namespace velmor
