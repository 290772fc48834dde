// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/NoteMessage.h"
#include "sound/PlayNote.h"
#include "tests/fakes/RecordingMidiOut.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct Encoding {
    int offset;
    std::optional<std::uint32_t> message;
};

TEST(NoteMessage, WorkedValuesAndRangeEdges) {
    const Encoding cases[] = {
        {0, 0x007F3C90},
        {-12, 0x007F3090},
        {23, 0x007F5390},
        {-60, 0x007F0090},
        {67, 0x007F7F90},
        {1, 0x007F3D90},
        {-1, 0x007F3B90},
        // Outside the valid notes, or outside the 16-bit product: nothing is sent.
        {-61, std::nullopt},
        {68, std::nullopt},
        {-128, std::nullopt},
        {127, std::nullopt},
        {-129, std::nullopt},
        {128, std::nullopt},
        {32767, std::nullopt},
        {-32768, std::nullopt},
    };
    for (const auto& [offset, message] : cases)
        EXPECT_EQ(noteOnMessage(static_cast<std::int16_t>(offset)), message) << "offset " << offset;
}

TEST(NoteMessage, EveryMessageSentIsAValidNoteOn) {
    for (int offset = INT16_MIN; offset <= INT16_MAX; ++offset) {
        const auto message = noteOnMessage(static_cast<std::int16_t>(offset));
        if (!message)
            continue;
        ASSERT_EQ(*message & 0xFF, 0x90u) << offset;
        ASSERT_EQ((*message >> 8) & 0xFF, static_cast<unsigned>(60 + offset)) << offset;
        ASSERT_EQ((*message >> 16) & 0xFF, 127u) << offset;
        ASSERT_EQ(*message >> 24, 0u) << offset;
    }
}

TEST(PlayNote, SendsToTheOpenHandleAndNothingOutOfRange) {
    test::CallLog log;
    test::RecordingMidiOut midi(log);
    Sound sound(midi);
    sound.PlayNote(0); // no device open: sent to handle 0, lost without a report
    sound.hMidiOut = 0x1234;
    sound.PlayNote(0);
    sound.PlayNote(0);
    sound.PlayNote(128);
    sound.PlayNote(-61);
    EXPECT_EQ(log, (test::CallLog{"short 00000000 007F3C90", "short 00001234 007F3C90",
                                  "short 00001234 007F3C90"}));
}

} // namespace
} // namespace velmor
