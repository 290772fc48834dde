// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/MidiMessages.h"
#include "tests/support/Process.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {

// The guest's virtual MIDI card (snd-virmidi, one port: client "Virtual Raw MIDI 1-0"), a
// stand-in for a USB MIDI keyboard: the bytes written to its raw MIDI device come out of its
// sequencer port as the keyboard's keys, and what is sent to the port can be read from the
// device. It is unplugged as the kernel unplugs a USB card (its device unbound from the driver)
// or unloaded with its module, and plugged in or loaded again; the destructor puts back a card
// it took away, so that the next test of the guest finds it.
class VirtualMidiCard {
public:
    static constexpr const char* kClient = "Virtual Raw MIDI 1-0";
    static constexpr const char* kName = "Virtual Raw MIDI 1-0:VirMIDI 1-0";

    VirtualMidiCard() = default;
    ~VirtualMidiCard();
    VirtualMidiCard(const VirtualMidiCard&) = delete;
    VirtualMidiCard& operator=(const VirtualMidiCard&) = delete;

    // The card is there: /proc/asound shows it.
    static bool present();
    // Writes `messages` to the card's raw MIDI device in one piece, as a keyboard played them,
    // and closes it again (a card is only freed once no program holds its device); the reason
    // when it could not.
    static std::string play(const std::vector<MidiBytes>& messages);
    // The same on the card's device `device` (0 or 1 once it is loaded with two).
    static std::string play(const std::vector<MidiBytes>& messages, int device);

    // Each returns the reason it failed, empty once it is done (the card gone or back).
    std::string unplug(std::chrono::milliseconds timeout);
    std::string plugIn(std::chrono::milliseconds timeout);
    std::string unload(std::chrono::milliseconds timeout);
    std::string load(std::chrono::milliseconds timeout);
    // Loaded with `devices` raw MIDI devices, each its own port on the sequencer (a
    // multi-port interface); the destructor puts back the card of one.
    std::string load(std::chrono::milliseconds timeout, int devices);

private:
    bool unplugged_ = false;
    bool unloaded_ = false;
    int devices_ = 1; // as loaded by this object
};

// What a program reading the virtual MIDI card's raw device receives, as amidi dumps it: what
// a synthesizer on a hardware MIDI port would get.
class RawMidiDump {
public:
    explicit RawMidiDump(const std::string& device);
    // amidi holds the card's raw MIDI device open: what is sent to the port from now on reaches
    // it. (stdbuf execs amidi: the same process.)
    bool up(std::chrono::milliseconds timeout) const;
    std::string output() const;
    // The messages received so far, running status expanded.
    std::vector<MidiBytes> midi() const;
    bool waitForMidi(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    TempDir dir_;
    std::unique_ptr<Process> dump_;
};

} // namespace velmor::test
