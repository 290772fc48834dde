// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Where takes go and how their files are written: plain POSIX calls, each reporting why it
// failed in `error` (the path and the system's message).

// The automatic takes: $XDG_DATA_HOME/velmor/takes, by default ~/.local/share/velmor/takes.
std::string defaultTakesFolder();
// The takes saved by hand: VELMOR/ in the music folder, as xdg-user-dir MUSIC finds it in
// user-dirs.dirs, else ~/Music.
std::string savedTakesFolder();

// A take's name from its start (microseconds since the epoch), in local time:
// "2027-01-05 14-03-22".
std::string takeName(std::int64_t startedAt);

// Creates `path` and the folders above it that are missing.
bool makeFolders(const std::string& path, std::string& error);

// Writes `bytes` to `folder`/`name`.mid whole or not at all: into a temporary file of the
// same folder, synced, then renamed. With `replace`, a file of that name is replaced; else
// the name gets " (2)", " (3)" ... until it is new. The path written, or nullopt.
std::optional<std::string> writeTakeFile(const std::string& folder, const std::string& name,
                                         std::string_view bytes, bool replace, std::string& error);

// Removes the oldest automatic takes of `folder` (files named as takeName() gives, ".mid")
// beyond the newest `keep`.
void pruneTakes(const std::string& folder, std::size_t keep);

// The journals in `folder` (files ending in ".journal"), oldest name first.
std::vector<std::string> journalsIn(const std::string& folder);

// The whole content of a file, or nullopt.
std::optional<std::string> readWholeFile(const std::string& path, std::string& error);

} // namespace velmor
