// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/MidiSources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;

SourcePort port(std::string client, std::string name, bool offers = true) {
    SourcePort source;
    source.client = std::move(client);
    source.name = std::move(name);
    source.address = source.name;
    source.offers = offers;
    return source;
}

TEST(MidiSources, ConnectsKeyboardsInterfacesAndPlayingProgramsOnly) {
    SourcePort system = port("System", "System:Announce");
    system.system = true;
    SourcePort self = port("VELMOR", "VELMOR:in");
    self.self = true;
    const struct {
        const char* name;
        SourcePort port;
        bool connected;
    } cases[] = {
        {"a USB keyboard", port("Digital Keyboard", "Digital Keyboard:MIDI 1"), true},
        {"an interface's second port", port("UM-2", "UM-2:UM-2 MIDI 2"), true},
        {"a virtual keyboard", port("VMPK Output", "VMPK Output:out"), true},
        {"JACK's physical capture port", port("system", "system:midi_capture_1"), true},
        {"a client named like VELMOR's but not one", port("VELMORE", "VELMORE:out"), true},
        {"a port others cannot read", port("Digital Keyboard", "Digital Keyboard:x", false), false},
        {"the system's ports", system, false},
        {"this VELMOR's own", self, false},
        {"another VELMOR", port("VELMOR", "VELMOR:out"), false},
        {"another VELMOR's JACK input client", port("VELMOR-keyboard-01", "VELMOR-keyboard-01:x"),
         false},
        {"a second VELMOR on JACK", port("VELMOR-01", "VELMOR-01:out"), false},
        {"the loopback", port("Midi Through", "Midi Through:Midi Through Port-0"), false},
        {"the loopback through a JACK bridge",
         port("a2j", "a2j:Midi Through [14] (capture): Midi Through Port-0"), false},
        {"PipeWire's bridge", port("PipeWire-System", "PipeWire-System:input"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isKeyboardSource(c.port), c.connected) << c.name;
}

TEST(MidiSources, TellsTheOutputsOwnDevicePortByPort) {
    const struct {
        const char* name;
        const char* device;
        const char* output;
        bool own;
    } cases[] = {
        {"ALSA: the output's own port", "24:0", "24:0", true},
        {"ALSA: another port of the output's interface", "24:1", "24:0", false},
        {"ALSA: another client", "20:0", "24:0", false},
        {"ALSA: a port number that starts like it", "24:10", "24:1", false},
        {"the built-in synthesizer: no output device", "24:0", "", false},
        {"JACK: the capture port beside the output's playback port",
         "alsa_pcm:Piano/midi_capture_1", "alsa_pcm:Piano/midi_playback_1", true},
        {"JACK: an interface's other capture port", "alsa_pcm:UM-2/midi_capture_2",
         "alsa_pcm:UM-2/midi_playback_1", false},
        {"JACK: another device", "alsa_pcm:Keys/midi_capture_1", "alsa_pcm:Piano/midi_playback_1",
         false},
        {"JACK's bridge of the sequencer", "a2j:Piano [20] (capture): Piano MIDI 1",
         "a2j:Piano [20] (playback): Piano MIDI 1", true},
        {"JACK: a device without 'capture' in its name", "synth:out", "synth:in", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOutputPort(c.device, c.output), c.own) << c.name;
}

TEST(MidiSources, Lines) {
    SourcePort alsa = port("Digital Keyboard", "Digital Keyboard:MIDI 1");
    alsa.address = "24:0";
    EXPECT_EQ(pluggedInLine(alsa),
              "VELMOR plays from the MIDI keyboard Digital Keyboard:MIDI 1 (24:0)");
    EXPECT_EQ(pluggedInLine(port("system", "system:midi_capture_1")),
              "VELMOR plays from the MIDI keyboard system:midi_capture_1");
    EXPECT_EQ(lostLine({"A:1", "B:2"}, "the queue overflowed"),
              "VELMOR lost MIDI events from A:1, B:2 (the queue overflowed); its notes are ended");
}

TEST(MidiSources, LossesAreToldOncePerBurst) {
    LossBursts bursts;
    const std::chrono::steady_clock::time_point t0{};
    EXPECT_TRUE(bursts.lost(t0 + 5s)) << "the first loss";
    EXPECT_FALSE(bursts.lost(t0 + 5s + 300ms)) << "within the burst";
    EXPECT_FALSE(bursts.lost(t0 + 6s + 200ms)) << "the burst goes on, each loss close to the last";
    EXPECT_TRUE(bursts.lost(t0 + 6s + 200ms + LossBursts::kCalm)) << "after a calm";
}

// A keyboard 20:0 connected, a program 30:0 sending straight to VELMOR's input; what ends
// each, in a table of steps.
TEST(MidiSources, WhatEndsASource) {
    enum Step { LinkToOurs, LinkElsewhere, PortGone, ClientGone };
    const struct {
        const char* name;
        Step step;
        SourceId id;
        std::vector<SourceId> gone; // what the step ends
    } cases[] = {
        {"a link between two other programs", LinkElsewhere, 20 << 8, {}},
        {"the keyboard's link to VELMOR's input", LinkToOurs, 20 << 8, {20 << 8}},
        {"the keyboard's port", PortGone, 20 << 8, {20 << 8}},
        {"the keyboard's client, with its second port", ClientGone, 20, {20 << 8, 20 << 8 | 1}},
        {"the client of a sender that never connected", ClientGone, 30, {30 << 8}},
        {"the port of a sender that never connected", PortGone, 30 << 8, {30 << 8}},
        {"a client VELMOR never heard of", ClientGone, 40, {}},
        {"a port VELMOR never heard of", PortGone, 40 << 8, {}},
    };
    for (const auto& c : cases) {
        SourceBook book;
        book.connected(20 << 8, 20, "Keys:MIDI 1");
        book.connected(20 << 8 | 1, 20, "Keys:MIDI 2");
        book.heard(20 << 8, 20); // already known: stays as connected
        book.heard(30 << 8, 30);
        std::vector<SourceId> gone;
        switch (c.step) {
        case LinkToOurs:
        case LinkElsewhere:
            if (book.linkCut(c.id, c.step == LinkToOurs))
                gone.push_back(c.id);
            break;
        case PortGone:
            if (book.portGone(c.id))
                gone.push_back(c.id);
            break;
        case ClientGone:
            gone = book.clientGone(static_cast<int>(c.id));
            break;
        }
        EXPECT_EQ(gone, c.gone) << c.name;
        for (const SourceId id : gone)
            EXPECT_FALSE(book.knows(id)) << c.name << ": ended once";
    }
}

TEST(MidiSources, AnOverflowOfUnknownSourceAffectsEveryKnownOne) {
    SourceBook book;
    book.connected(20 << 8, 20, "Keys:MIDI 1");
    book.heard(30 << 8, 30);
    EXPECT_EQ(book.all(), (std::vector<SourceId>{20 << 8, 30 << 8}));
    EXPECT_EQ(book.nameOf(30 << 8, "30:0"), "30:0") << "a sender that never connected";
    EXPECT_EQ(book.nameOf(20 << 8, "20:0"), "Keys:MIDI 1");
}

} // namespace
} // namespace velmor
