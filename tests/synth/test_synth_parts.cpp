// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The synthesizer module's pure parts: a block rendered in segments at its events' frames,
// and the queue from the sending thread to the audio callback with its request for silence.
#include "sound/builtin/synth/EventQueue.h"
#include "sound/builtin/synth/Segments.h"
#include "sound/builtin/synth/SynthEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velmor::synth {
namespace {

// Renders a block with events at `offsets` (in queue order) and logs what happens in order:
// "r<from>+<count>" for a segment, "p<n>" for the n-th event played. By default on a grid of
// single frames, where every frame can start an event.
std::string segmentLog(std::uint32_t frames, const std::vector<std::uint32_t>& offsets,
                       std::uint32_t phase = 0, std::uint32_t grid = 1) {
    std::string log;
    std::size_t next = 0;
    renderSegments(
        frames, phase, grid,
        [&]() -> std::optional<std::uint32_t> {
            if (next == offsets.size())
                return std::nullopt;
            return offsets[next];
        },
        [&] { log += " p" + std::to_string(next++); },
        [&](std::uint32_t from, std::uint32_t count) {
            log += " r" + std::to_string(from) + "+" + std::to_string(count);
        });
    return log;
}

TEST(RenderSegments, EachEventStartsAtItsFrameAndEveryFrameRendersOnce) {
    struct Case {
        const char* name;
        std::uint32_t frames;
        std::vector<std::uint32_t> offsets;
        const char* log;
    };
    const Case cases[] = {
        {"no event", 256, {}, " r0+256"},
        {"an event at the first frame", 256, {0}, " p0 r0+256"},
        {"an event within the block", 256, {100}, " r0+100 p0 r100+156"},
        {"an event at the last frame", 256, {255}, " r0+255 p0 r255+1"},
        {"two events at one frame", 256, {10, 10}, " r0+10 p0 p1 r10+246"},
        {"events in order", 256, {1, 2, 200}, " r0+1 p0 r1+1 p1 r2+198 p2 r200+56"},
        // Never back in time: an earlier offset plays where the block has got to.
        {"an event before the one played", 256, {50, 20}, " r0+50 p0 p1 r50+206"},
        {"an event past the block", 256, {300}, " r0+255 p0 r255+1"},
        {"an empty block", 0, {0, 5}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(segmentLog(c.frames, c.offsets), c.log) << c.name;
}

TEST(RenderSegments, AnEventGoesInWhereTheSynthesizersStepAtOrBeforeItsFrameBegins) {
    struct Case {
        const char* name;
        std::uint32_t phase;
        std::vector<std::uint32_t> offsets;
        const char* log;
    };
    // Steps of 64 frames, as FluidSynth computes them; a block of 256.
    const Case cases[] = {
        {"on a step's first frame", 0, {64}, " r0+64 p0 r64+192"},
        {"within a step", 0, {100}, " r0+64 p0 r64+192"},
        {"two in one step", 0, {100, 120}, " r0+64 p0 p1 r64+192"},
        {"in two steps", 0, {70, 200}, " r0+64 p0 r64+128 p1 r192+64"},
        {"in the first step", 0, {10}, " p0 r0+256"},
        // The block begins half-way through a step.
        {"in the next step", 32, {40}, " r0+32 p0 r32+224"},
        {"in the step under way", 32, {10}, " p0 r0+256"},
        {"past the block", 32, {300}, " r0+224 p0 r224+32"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(segmentLog(256, c.offsets, c.phase, 64), c.log) << c.name;
}

TEST(RenderSegments, AFloodOfEventsIsSpreadOverBlocks) {
    const std::vector<std::uint32_t> offsets(kMaxEventsPerBlock + 10, 0);
    const std::string log = segmentLog(64, offsets);
    EXPECT_NE(log.find(" p" + std::to_string(kMaxEventsPerBlock - 1) + " r0+64"),
              std::string::npos);
    EXPECT_EQ(log.find(" p" + std::to_string(kMaxEventsPerBlock) + " "), std::string::npos);
}

// Drains `queue`, returning its items in the order they come out.
std::vector<int> drain(EventQueue<int, 8>& queue) {
    std::vector<int> items;
    while (const int* item = queue.front()) {
        items.push_back(*item);
        queue.pop();
    }
    return items;
}

TEST(EventQueue, KeepsOrderAcrossTheWrapAndRefusesTheItemPastCapacity) {
    EventQueue<int, 8> queue;
    EXPECT_EQ(queue.front(), nullptr);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(queue.push(i)) << i;
    EXPECT_FALSE(queue.push(99)) << "a ninth item in a queue of eight";
    // Three out make room for exactly three more, in the slots the first three left.
    for (int expected = 0; expected < 3; ++expected) {
        ASSERT_NE(queue.front(), nullptr);
        EXPECT_EQ(*queue.front(), expected);
        queue.pop();
    }
    for (int i = 8; i < 11; ++i)
        ASSERT_TRUE(queue.push(i)) << i;
    EXPECT_FALSE(queue.push(99));
    EXPECT_EQ(drain(queue), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(queue.pushed(), 11u);
    EXPECT_EQ(queue.popped(), 11u);
    // Empty again, it takes a whole capacity once more.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(queue.push(i)) << i;
    EXPECT_EQ(drain(queue).size(), 8u);
}

// A reset that finds the queue full: the request for silence needs no room, and takes the place
// of everything queued before it, whatever the consumer has played meanwhile.
TEST(EventQueue, ASilenceRequestDiscardsWhatCameBeforeItAndKeepsWhatCameAfter) {
    struct Case {
        const char* name;
        int pushedBefore;      // items pushed before the request (at most 8)
        int poppedBefore;      // of those, played before the consumer sees the request
        int pushedAfter;       // items pushed after the request, while there is room
        std::vector<int> left; // what the consumer plays after silencing
    };
    const Case cases[] = {
        {"a full queue", 8, 0, 0, {}},
        {"a full queue, some played meanwhile, more queued after", 8, 2, 2, {8, 9}},
        {"all played before the request was seen", 3, 3, 1, {3}},
        {"before anything was queued", 0, 0, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        EventQueue<int, 8> queue;
        int next = 0;
        for (; next < c.pushedBefore; ++next)
            ASSERT_TRUE(queue.push(next)) << c.name;
        if (c.pushedBefore == 8) {
            EXPECT_FALSE(queue.push(99)) << c.name;
        }
        for (int i = 0; i < c.poppedBefore; ++i) {
            ASSERT_NE(queue.front(), nullptr) << c.name;
            queue.pop();
        }
        queue.requestSilence();
        for (int i = 0; i < c.pushedAfter; ++i, ++next)
            ASSERT_TRUE(queue.push(next)) << c.name;
        EXPECT_TRUE(queue.silencePending()) << c.name;
        EXPECT_TRUE(queue.takeSilence()) << c.name;
        EXPECT_FALSE(queue.silencePending()) << c.name;
        EXPECT_FALSE(queue.takeSilence()) << c.name << ": one request, one silence";
        EXPECT_EQ(drain(queue), c.left) << c.name;
        EXPECT_EQ(queue.popped(), queue.pushed()) << c.name;
    }
}

TEST(EventQueue, RequestsBeforeTheConsumerRunsAreOneSilenceAfterTheLast) {
    EventQueue<int, 8> queue;
    EXPECT_FALSE(queue.takeSilence()) << "nothing asked for";
    ASSERT_TRUE(queue.push(0));
    queue.requestSilence();
    ASSERT_TRUE(queue.push(1));
    queue.requestSilence();
    ASSERT_TRUE(queue.push(2));
    EXPECT_TRUE(queue.takeSilence());
    EXPECT_FALSE(queue.takeSilence());
    EXPECT_EQ(drain(queue), std::vector<int>{2});
    // A later request is honoured in its turn.
    ASSERT_TRUE(queue.push(3));
    queue.requestSilence();
    EXPECT_TRUE(queue.takeSilence());
    EXPECT_EQ(drain(queue), std::vector<int>{});
}

TEST(SynthEvent, WhatAResetSendsSilencesAndNothingElseDoes) {
    struct Case {
        std::uint8_t size;
        std::uint8_t bytes[3];
        bool silences;
    };
    const Case cases[] = {
        {3, {0xB0, 64, 0}, true},   {3, {0xBF, 64, 63}, true},   {3, {0xB3, 120, 0}, true},
        {3, {0xB9, 123, 0}, true},  {3, {0xB0, 64, 127}, false}, {3, {0xB0, 7, 0}, false},
        {3, {0x90, 120, 0}, false}, {3, {0x80, 60, 0}, false},   {2, {0xB0, 120, 0}, false},
        {3, {0xE0, 0, 64}, false},
    };
    for (const Case& c : cases) {
        SynthEvent event;
        event.size = c.size;
        std::copy(std::begin(c.bytes), std::end(c.bytes), event.bytes);
        EXPECT_EQ(silences(event), c.silences)
            << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]);
    }
}

} // namespace
} // namespace velmor::synth
