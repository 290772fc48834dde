// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/SmfFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace velmor::test {

namespace {

void variableLength(std::string& out, std::uint32_t value) {
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0)
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    out += bytes;
}

void bigEndian(std::string& out, std::uint32_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

} // namespace

std::string smfBytes(const std::vector<TimedMessage>& messages, int division, int microsPerQuarter,
                     double trailing) {
    const auto ticks = [&](double seconds) {
        return static_cast<std::uint32_t>(
            std::llround(seconds * 1e6 / microsPerQuarter * division));
    };
    std::string track;
    // The tempo first.
    variableLength(track, 0);
    track += "\xFF\x51\x03";
    bigEndian(track, static_cast<std::uint32_t>(microsPerQuarter), 3);
    std::uint32_t at = 0;
    for (const TimedMessage& message : messages) {
        const std::uint32_t tick = std::max(at, ticks(message.seconds));
        variableLength(track, tick - at);
        track.append(message.bytes.begin(), message.bytes.end());
        at = tick;
    }
    const double last = messages.empty() ? 0 : messages.back().seconds;
    variableLength(track, ticks(last + trailing) - std::min(at, ticks(last + trailing)));
    track += std::string("\xFF\x2F\x00", 3);

    std::string file = "MThd";
    bigEndian(file, 6, 4);
    bigEndian(file, 0, 2); // format 0
    bigEndian(file, 1, 2); // one track
    bigEndian(file, static_cast<std::uint32_t>(division), 2);
    file += "MTrk";
    bigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    return file + track;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

std::vector<TimedMessage> playedTake(double seconds) {
    constexpr double kStep = 0.125;
    // C, Am, F and G, broken upwards over two octaves and back.
    constexpr int kChords[][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}};
    constexpr int kTune[] = {72, 74, 76, 77, 79, 77, 76, 74};
    std::vector<TimedMessage> messages;
    const auto note = [&](double at, double length, int key, int velocity) {
        const auto k = static_cast<std::uint8_t>(key);
        messages.push_back({at, {0x90, k, static_cast<std::uint8_t>(velocity)}});
        messages.push_back({at + length, {0x80, k, 0}});
    };
    for (int step = 0; step * kStep < seconds; ++step) {
        const double at = step * kStep;
        const auto& chord = kChords[(step / 16) % 4];
        const int position = step % 6 < 4 ? step % 6 : 6 - step % 6; // up and back down
        note(at, 2 * kStep, chord[position % 3] + 12 * (position / 3), 100);
        if (step % 4 == 0)
            note(at, 3.5 * kStep, kTune[(step / 4) % 8], 90);
    }
    std::stable_sort(
        messages.begin(), messages.end(),
        [](const TimedMessage& a, const TimedMessage& b) { return a.seconds < b.seconds; });
    return messages;
}

} // namespace velmor::test
