// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/TakeFile.h"

#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/Text.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace velmor::test {

using namespace std::chrono_literals;

std::vector<std::vector<unsigned char>> TakeFile::messages() const {
    std::vector<std::vector<unsigned char>> result;
    for (const Event& event : events)
        if (!event.bytes.empty())
            result.push_back(event.bytes);
    return result;
}

std::vector<double> TakeFile::messageTimes() const {
    std::vector<double> result;
    for (const Event& event : events)
        if (!event.bytes.empty())
            result.push_back(event.seconds);
    return result;
}

std::vector<std::string> TakeFile::markers() const {
    std::vector<std::string> result;
    for (const Event& event : events)
        if (!event.marker.empty())
            result.push_back(event.marker);
    return result;
}

std::optional<TakeFile> readTakeFile(const std::string& path, std::string& failure) {
    // Debian's python3, which has python3-mido, whatever python3 comes first on the PATH.
    const auto run = runProgram(
        {"/usr/bin/python3", VELMOR_SOURCE_DIR "/tests/support/read_take.py", path}, {}, 60s);
    if (!run || run->status != 0) {
        failure = "mido did not read " + path + ": " + (run ? run->err : "it took too long");
        return std::nullopt;
    }
    TakeFile file;
    const std::vector<std::string> said = lines(run->out);
    if (said.empty() || std::sscanf(said.front().c_str(), "format %d tracks %d division %d",
                                    &file.format, &file.tracks, &file.division) != 3) {
        failure = "no header from the reader: " + run->out;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < said.size(); ++i) {
        std::istringstream in(said[i]);
        TakeFile::Event event;
        std::string word;
        in >> event.seconds >> word;
        if (word == "marker") {
            std::getline(in >> std::ws, event.marker);
        } else if (word == "tempo") {
            in >> event.tempo;
        } else {
            do
                event.bytes.push_back(static_cast<unsigned char>(std::stoi(word, nullptr, 16)));
            while (in >> word);
        }
        file.events.push_back(event);
    }
    return file;
}

std::vector<std::string> midiFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".mid")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace velmor::test
