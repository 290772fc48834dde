// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "takes/Journal.h"

#include <zlib.h>

#include <cstring>

namespace velmor {
namespace {

// Header: the magic, the start (8 bytes, little-endian), zeros, the CRC-32 of what precedes.
constexpr std::string_view kMagic = "VELMORJ1";
// Record: a tag, the kind, the size, a zero, the time (8 bytes, little-endian), the data
// (14 bytes), two zeros, the CRC-32 of what precedes.
constexpr std::uint8_t kRecordTag = 0xA7;
constexpr std::size_t kChecked = 28;

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t getLittleEndian(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

std::uint32_t checksum(const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

void sealed(std::string& out, std::size_t begin) {
    const auto* data = reinterpret_cast<const unsigned char*>(out.data() + begin);
    putLittleEndian(out, checksum(data, kChecked), 4);
}

bool whole(const unsigned char* block) {
    return checksum(block, kChecked) == getLittleEndian(block + kChecked, 4);
}

// A message as the output sends it: a status and its data bytes.
bool isShortMessage(const TakeEvent& event) {
    if (event.size == 0 || event.size != shortMessageSize(event.data[0]))
        return false;
    for (std::size_t i = 1; i < event.size; ++i)
        if (event.data[i] >= 0x80)
            return false;
    return true;
}

} // namespace

std::string journalHeader(std::int64_t startedAt) {
    std::string out(kMagic);
    putLittleEndian(out, static_cast<std::uint64_t>(startedAt), 8);
    out.append(kChecked - out.size(), '\0');
    sealed(out, 0);
    return out;
}

void appendJournalRecord(std::string& out, const TakeEvent& event) {
    const std::size_t begin = out.size();
    out.push_back(static_cast<char>(kRecordTag));
    out.push_back(static_cast<char>(event.kind));
    out.push_back(static_cast<char>(event.size));
    out.push_back('\0');
    putLittleEndian(out, static_cast<std::uint64_t>(event.micros), 8);
    out.append(reinterpret_cast<const char*>(event.data.data()), event.data.size());
    out.append(2, '\0');
    sealed(out, begin);
}

std::optional<JournalContent> readJournal(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kJournalHeaderSize || bytes.substr(0, kMagic.size()) != kMagic ||
        !whole(data))
        return std::nullopt;
    JournalContent content;
    content.take.startedAt = static_cast<std::int64_t>(getLittleEndian(data + kMagic.size(), 8));
    std::size_t at = kJournalHeaderSize;
    for (; at + kJournalRecordSize <= bytes.size(); at += kJournalRecordSize) {
        const unsigned char* record = data + at;
        if (record[0] != kRecordTag || !whole(record))
            break;
        TakeEvent event;
        const auto kind = record[1];
        event.size = record[2];
        event.micros = static_cast<std::int64_t>(getLittleEndian(record + 4, 8));
        std::memcpy(event.data.data(), record + 12, event.data.size());
        const bool known = kind >= static_cast<std::uint8_t>(TakeEvent::Kind::Midi) &&
                           kind <= static_cast<std::uint8_t>(TakeEvent::Kind::StepLength);
        if (!known || event.size > TakeEvent::kDataSize)
            break;
        event.kind = static_cast<TakeEvent::Kind>(kind);
        if (event.kind == TakeEvent::Kind::Midi && !isShortMessage(event))
            break;
        // Time runs forward in a take, and no take lasts a week; a record that goes back, or
        // past that, is no part of it.
        if (event.micros < 0 || event.micros > kLongestTakeMicros ||
            (!content.take.events.empty() && event.micros < content.take.events.back().micros))
            break;
        content.take.events.push_back(event);
    }
    content.unread = bytes.size() - at;
    return content;
}

} // namespace velmor
