// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/ProcessFiles.h"

#include "tests/support/Process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace velmor::test {

namespace fs = std::filesystem;

namespace {

std::string procPath(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

} // namespace

std::vector<std::string> mappedFiles(pid_t pid) {
    std::vector<std::string> files;
    std::istringstream maps(readFile(procPath(pid) + "/maps"));
    // address perms offset dev inode path: the path is what follows the fifth field.
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string address, perms, offset, device, inode, path;
        fields >> address >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (path.starts_with('/') && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    }
    return files;
}

std::string builtInSynthModule(pid_t pid) {
    for (const std::string& file : mappedFiles(pid))
        if (fs::path(file).filename() == "velmor-synth.so")
            return file;
    return {};
}

std::vector<std::string> openFiles(pid_t pid) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procPath(pid) + "/fd", ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        if (!linkError)
            files.push_back(target.string());
    }
    return files;
}

std::vector<std::string> openPlaybackDevices(pid_t pid) {
    std::vector<std::string> devices;
    for (const std::string& file : openFiles(pid))
        if (file.starts_with("/dev/snd/pcmC") && file.ends_with('p'))
            devices.push_back(file);
    return devices;
}

std::vector<ThreadScheduling> schedulingOfThreads(pid_t pid) {
    std::vector<ThreadScheduling> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(procPath(pid) + "/task", ec)) {
        // The name in parentheses (which may hold spaces), then the state, the third field;
        // rt_priority and policy are the 40th and the 41st.
        const std::string stat = readFile(task.path().string() + "/stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        ThreadScheduling thread;
        thread.tid = std::atoi(task.path().filename().c_str());
        thread.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        for (int number = 3; number < 40 && fields >> field; ++number) {
        }
        if (fields >> thread.priority >> thread.policy)
            threads.push_back(std::move(thread));
    }
    return threads;
}

std::optional<ThreadScheduling> threadScheduling(pid_t pid, const std::string& name) {
    for (const ThreadScheduling& thread : schedulingOfThreads(pid))
        if (thread.comm == name)
            return thread;
    return std::nullopt;
}

std::vector<pid_t> processesOf(const std::string& exe) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        // A zombie has no command line: it is gone but for its status.
        if (fs::read_symlink(entry.path() / "exe", linkError) == exe &&
            !readFile(entry.path().string() + "/cmdline").empty())
            found.push_back(std::stoi(name));
    }
    return found;
}

} // namespace velmor::test
