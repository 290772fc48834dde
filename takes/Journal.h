// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "takes/Take.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// A take's journal on disk: a header with the take's start, then one record per event, each
// of a fixed size with a checksum of its own, so that a journal cut short or damaged is read
// up to its last whole record.
inline constexpr std::size_t kJournalHeaderSize = 32;
inline constexpr std::size_t kJournalRecordSize = 32;
// A record later than this after the take's start is damaged: no take lasts a week.
inline constexpr std::int64_t kLongestTakeMicros = 7LL * 24 * 3600 * 1000000;

// The header of a journal for a take started at `startedAt` (microseconds since the epoch).
std::string journalHeader(std::int64_t startedAt);
// Appends one event's record.
void appendJournalRecord(std::string& out, const TakeEvent& event);

// What a journal holds: its take up to the first record that is cut short or damaged, and
// how many bytes followed that were not read. Nullopt when it has no whole header.
struct JournalContent {
    Take take;
    std::size_t unread = 0;
};
std::optional<JournalContent> readJournal(std::string_view bytes);

} // namespace velmor
