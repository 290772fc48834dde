// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/MidiStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Messages as hex text, "90 3C 64|C0 05|", so that a failure shows what came out.
std::string describe(const MidiMessage& message) {
    char text[16];
    if (message.size == 1)
        std::snprintf(text, sizeof text, "%02X|", message.status);
    else if (message.size == 2)
        std::snprintf(text, sizeof text, "%02X %02X|", message.status, message.data1);
    else
        std::snprintf(text, sizeof text, "%02X %02X %02X|", message.status, message.data1,
                      message.data2);
    return text;
}

std::string parse(MidiStream& stream, const Bytes& bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) {
        MidiMessage message;
        if (stream.feed(byte, message))
            out += describe(message);
    }
    return out;
}

std::string parse(const Bytes& bytes) {
    MidiStream stream;
    return parse(stream, bytes);
}

Bytes sysex(std::size_t length) {
    Bytes bytes{0xF0};
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i % 0x80));
    bytes.push_back(0xF7);
    return bytes;
}

Bytes operator+(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(MidiStream, ReadsChannelMessagesOfEachSize) {
    const std::pair<const char*, Bytes> cases[] = {
        {"note-on", {0x90, 0x3C, 0x64}},       {"note-off on channel 16", {0x8F, 0x3C, 0x40}},
        {"poly pressure", {0xA2, 0x3C, 0x10}}, {"control change", {0xB0, 0x40, 0x7F}},
        {"program change", {0xC3, 0x05}},      {"channel pressure", {0xD0, 0x40}},
        {"pitch bend", {0xE1, 0x00, 0x40}},
    };
    for (const auto& [name, bytes] : cases) {
        MidiStream stream;
        MidiMessage message;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            EXPECT_FALSE(stream.feed(bytes[i], message)) << name << " byte " << i;
        ASSERT_TRUE(stream.feed(bytes.back(), message)) << name;
        EXPECT_EQ(message.size, bytes.size()) << name;
        EXPECT_EQ(message.status, bytes[0]) << name;
        EXPECT_EQ(message.data1, bytes[1]) << name;
        EXPECT_EQ(message.data2, bytes.size() == 3 ? bytes[2] : 0) << name;
    }
}

TEST(MidiStream, Streams) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* messages;
    } cases[] = {
        {"running status",
         {0x90, 0x3C, 0x64, 0x3E, 0x64, 0x40, 0x00},
         "90 3C 64|90 3E 64|90 40 00|"},
        {"running status of a two-byte message", {0xC0, 0x05, 0x06, 0x07}, "C0 05|C0 06|C0 07|"},
        {"a new status", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x40}, "90 3C 64|80 3C 40|"},
        {"clock and active sensing inside a note-on",
         {0x90, 0xF8, 0x3C, 0xFE, 0x64},
         "FE|90 3C 64|"},
        {"every real-time byte before the data: Start, Continue, Stop and sensing come",
         {0x90, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x3C, 0x64},
         "FA|FB|FC|FE|90 3C 64|"},
        {"Stop inside a running-status message keeps it",
         {0xB0, 0x40, 0x7F, 0x40, 0xFC, 0x00, 0x41, 0xFA, 0x7F},
         "B0 40 7F|FC|B0 40 00|FA|B0 41 7F|"},
        {"Start inside a sysex, which goes on",
         {0xF0, 0x7E, 0xFA, 0x7F, 0xF7, 0x90, 0x3C, 0x64},
         "FA|90 3C 64|"},
        {"real-time bytes alone", {0xFE, 0xFE, 0xFA, 0xF8, 0xFC}, "FE|FE|FA|FC|"},
        {"clock between messages keeps running status",
         {0x90, 0x3C, 0x64, 0xF8, 0x3E, 0x64},
         "90 3C 64|90 3E 64|"},
        {"clock inside a running-status message",
         {0xB0, 0x40, 0x7F, 0x40, 0xF8, 0x00},
         "B0 40 7F|B0 40 00|"},
        {"stray data before any status", {0x3C, 0x64, 0x40, 0x90, 0x3C, 0x64}, "90 3C 64|"},
        {"a message cut off by another", {0x90, 0x3C, 0xB0, 0x40, 0x7F}, "B0 40 7F|"},
        {"sysex ends running status",
         {0x90, 0x3C, 0x64, 0xF0, 0x7E, 0x7F, 0xF7, 0x3E, 0x64},
         "90 3C 64|"},
        {"clock inside a sysex", {0xF0, 0x7E, 0xF8, 0x7F, 0xF7, 0x90, 0x3C, 0x64}, "90 3C 64|"},
        {"sysex ended by a status byte", {0xF0, 0x7E, 0x3C, 0x64, 0x90, 0x3C, 0x64}, "90 3C 64|"},
        {"end of sysex without a start", {0x90, 0x3C, 0x64, 0xF7, 0x3E, 0x64}, "90 3C 64|"},
        {"quarter frame and its data", {0x90, 0x3C, 0x64, 0xF1, 0x10, 0x3E, 0x64}, "90 3C 64|"},
        {"song position and its data",
         {0x90, 0x3C, 0x64, 0xF2, 0x10, 0x20, 0x3E, 0x64},
         "90 3C 64|"},
        {"song select and its data", {0xF3, 0x01, 0x90, 0x3C, 0x64}, "90 3C 64|"},
        {"tune request", {0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x64}, "90 3C 64|"},
        {"undefined system common", {0xB0, 0xF4, 0x40, 0x7F, 0xF5, 0xB0, 0x40, 0x00}, "B0 40 00|"},
        {"system common inside a message",
         {0x90, 0x3C, 0xF2, 0x01, 0x02, 0x90, 0x3C, 0x64},
         "90 3C 64|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.bytes), c.messages) << c.name;
}

TEST(MidiStream, SysexOfAnyLengthIsSkipped) {
    for (std::size_t length : {0u, 1u, 2u, 3u, 1000u, 100000u}) {
        const Bytes bytes =
            Bytes{0x90, 0x3C, 0x64} + sysex(length) + Bytes{0x3E, 0x64} + Bytes{0x80, 0x3C, 0x00};
        EXPECT_EQ(parse(bytes), "90 3C 64|80 3C 00|") << "sysex of " << length << " bytes";
    }
}

TEST(MidiStream, ResetForgetsTheMessageInProgressAndTheRunningStatus) {
    MidiStream stream;
    EXPECT_EQ(parse(stream, {0x90, 0x3C, 0x64, 0x3E}), "90 3C 64|");
    stream.reset();
    EXPECT_EQ(parse(stream, {0x64, 0x3C, 0x64}), "") << "data after reset";
    EXPECT_EQ(parse(stream, {0xF0, 0x01}), "");
    stream.reset();
    EXPECT_EQ(parse(stream, {0x90, 0x3C, 0x64}), "90 3C 64|") << "after reset inside a sysex";
}

TEST(MidiStream, AnyByteStreamGivesOnlyWellFormedMessages) {
    std::mt19937 random(20260525);
    std::uniform_int_distribution<int> byte(0, 255);
    MidiStream stream;
    int messages = 0;
    for (int i = 0; i < 200000; ++i) {
        MidiMessage message;
        if (!stream.feed(static_cast<std::uint8_t>(byte(random)), message))
            continue;
        ++messages;
        const std::string text = describe(message);
        if (message.size == 1) {
            ASSERT_TRUE(message.status == 0xFA || message.status == 0xFB ||
                        message.status == 0xFC || message.status == 0xFE)
                << text << " at byte " << i;
            continue;
        }
        ASSERT_GE(message.status, 0x80) << text << " at byte " << i;
        ASSERT_LT(message.status, 0xF0) << text << " at byte " << i;
        const int kind = message.status & 0xF0;
        ASSERT_EQ(message.size, kind == 0xC0 || kind == 0xD0 ? 2 : 3) << text << " at byte " << i;
        ASSERT_LT(message.data1, 0x80) << text << " at byte " << i;
        ASSERT_LT(message.data2, 0x80) << text << " at byte " << i;
        if (message.size == 2) {
            ASSERT_EQ(message.data2, 0) << text << " at byte " << i;
        }
    }
    // Half the random bytes are data bytes: messages do come through.
    EXPECT_GT(messages, 1000);
}

} // namespace
} // namespace velmor
