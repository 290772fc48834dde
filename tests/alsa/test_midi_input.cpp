// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real ALSA MIDI input, read as the window reads it (its descriptor, then read()), on the
// guest's kernel sequencer (tests/support/guest, --virmidi), the virtual MIDI card as the
// keyboard and a client of the test's own as a program that sends straight to VELMOR:in.
#include "sound/MidiInput.h"
#include "sound/midi/AlsaMidiInput.h"
#include "tests/alsa/OnAlsa.h"
#include "tests/alsa/VirtualMidiCard.h"
#include "tests/support/Process.h"
#include "tests/support/ReadInput.h"
#include "tests/support/Sequencer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SourceId sourceOf(SeqAddress address) {
    return static_cast<SourceId>((address.client << 8) | address.port);
}

// The input open, with the card connected to it; the card's address in `card`.
struct InputWithTheCard {
    SequencerTap tap;
    SeqAddress card;
    std::unique_ptr<MidiInput> input;

    ::testing::AssertionResult open() {
        if (!tap.ok())
            return ::testing::AssertionFailure() << tap.failure();
        const auto found = tap.waitForPort(VirtualMidiCard::kClient, kWait);
        if (!found)
            return ::testing::AssertionFailure() << "no virtual MIDI card on the sequencer";
        card = *found;
        input = openAlsaMidiInput({});
        if (!input)
            return ::testing::AssertionFailure() << "the input did not open";
        const auto in = tap.waitForPort("VELMOR", "in", kWait);
        if (!in)
            return ::testing::AssertionFailure() << "no port VELMOR:in";
        if (!waitUntil(
                [&] {
                    const auto readers = tap.readersOf(card);
                    return std::find(readers.begin(), readers.end(), *in) != readers.end();
                },
                kWait))
            return ::testing::AssertionFailure() << "the card is not connected to VELMOR:in";
        return ::testing::AssertionSuccess();
    }
};

// A note-on, Start, Active Sensing and Stop from the card: the note with its channel, the
// real-time messages as messages of one byte, each dated on the steady clock between the
// moment it was played and the moment it was read, in order.
TEST(AlsaMidiInput, DatesEventsOnTheSteadyClockAndPassesRealTimeMessagesOn) {
    InputWithTheCard with;
    ASSERT_TRUE(with.open());
    const auto before = Clock::now();
    ASSERT_EQ(VirtualMidiCard::play({{0x93, 69, 0x40}, {0xFA}, {0xFE}, {0xFC}}), "");
    const std::vector<InputEvent> events = readUntil(*with.input, 4, kWait);
    const auto after = Clock::now();
    ASSERT_EQ(events.size(), 4u);
    const std::uint8_t statuses[] = {0x93, 0xFA, 0xFE, 0xFC};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, InputEvent::Kind::Message) << i;
        EXPECT_EQ(events[i].source, sourceOf(with.card)) << i;
        EXPECT_EQ(events[i].message.status, statuses[i]) << i;
        EXPECT_EQ(events[i].message.size, i == 0 ? 3 : 1) << i;
        EXPECT_GE(events[i].time, before) << i;
        EXPECT_LE(events[i].time, after) << i;
        if (i > 0) {
            EXPECT_GE(events[i].time, events[i - 1].time) << i;
        }
    }
    EXPECT_EQ(events[0].message.data1, 69);
    EXPECT_EQ(events[0].message.data2, 0x40);
}

// A note-on, and the card unplugged before the input reads either: the note comes first, then
// the card's going, so that the note can be ended.
TEST(AlsaMidiInput, WhatASourceSentComesBeforeItsGoing) {
    VirtualMidiCard virmidi;
    InputWithTheCard with;
    ASSERT_TRUE(with.open());
    ASSERT_EQ(VirtualMidiCard::play({{0x90, 69, 0x40}}), "");
    ASSERT_EQ(virmidi.unplug(kWait), "");
    const std::vector<InputEvent> events = readUntil(*with.input, 2, kWait);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, InputEvent::Kind::Message);
    EXPECT_EQ(events[0].message.status, 0x90);
    EXPECT_EQ(events[1].kind, InputEvent::Kind::SourceGone);
    EXPECT_EQ(events[1].source, sourceOf(with.card));
    EXPECT_TRUE(readUntil(*with.input, 1, 1s).empty()) << "the card went more than once";
}

// A program that sends a note straight to VELMOR:in, never connected, and ends: its going is
// delivered after its note.
TEST(AlsaMidiInput, ASenderThatNeverConnectedEndsWithItsClient) {
    InputWithTheCard with;
    ASSERT_TRUE(with.open());
    const auto in = with.tap.findPort("VELMOR", "in");
    ASSERT_TRUE(in);
    snd_seq_t* seq = nullptr;
    ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    // Readable by nobody else: the input never connects it.
    const int port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    const SeqAddress sender{snd_seq_client_id(seq), port};
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_dest(&event, in->client, in->port);
    snd_seq_ev_set_direct(&event);
    snd_seq_ev_set_noteon(&event, 0, 72, 0x50);
    ASSERT_GE(snd_seq_event_output_direct(seq, &event), 0);
    const std::vector<InputEvent> note = readUntil(*with.input, 1, kWait);
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0].source, sourceOf(sender));
    EXPECT_EQ(note[0].message.status, 0x90);
    snd_seq_close(seq);
    const std::vector<InputEvent> gone = readUntil(*with.input, 1, kWait);
    ASSERT_EQ(gone.size(), 1u) << "the sender's going was not delivered";
    EXPECT_EQ(gone[0].kind, InputEvent::Kind::SourceGone);
    EXPECT_EQ(gone[0].source, sourceOf(sender));
}

// 2,500 notes from the card while the input reads nothing: the kernel's queue for it (2,000
// events) overflows. The loss is delivered as an Overflow of the card, said in one line, and
// what comes after is read again.
TEST(AlsaMidiInput, AnOverflowOfTheQueueIsDeliveredAndSaidOnce) {
    SequencerTap tap;
    ASSERT_TRUE(tap.ok()) << tap.failure();
    const auto card = tap.waitForPort(VirtualMidiCard::kClient, kWait);
    ASSERT_TRUE(card);
    std::vector<std::string> lines;
    MidiInputSettings settings;
    settings.tell = [&](const std::string& line) { lines.push_back(line); };
    const auto input = openAlsaMidiInput(settings);
    ASSERT_TRUE(input);
    const auto in = tap.waitForPort("VELMOR", "in", kWait);
    ASSERT_TRUE(in);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto readers = tap.readersOf(*card);
            return std::find(readers.begin(), readers.end(), *in) != readers.end();
        },
        kWait));
    std::vector<MidiBytes> flood(2500, MidiBytes{0x90, 69, 0x40});
    ASSERT_EQ(VirtualMidiCard::play(flood), "");
    const std::vector<InputEvent> events = readUntil(*input, 1, kWait);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, InputEvent::Kind::Overflow);
    EXPECT_EQ(events[0].source, sourceOf(*card));
    EXPECT_EQ(lines, std::vector<std::string>{
                         std::string("VELMOR lost MIDI events from ") + VirtualMidiCard::kName +
                         " (the sequencer's input queue overflowed); its notes are ended"});
    ASSERT_EQ(VirtualMidiCard::play({{0x80, 69, 0}}), "");
    const std::vector<InputEvent> after = readUntil(*input, 1, kWait);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, InputEvent::Kind::Message);
    EXPECT_EQ(after[0].message.status, 0x80);
}

} // namespace
} // namespace velmor::test
