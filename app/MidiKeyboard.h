// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/ChordRecognition.h"
#include "keys/KeyboardHands.h"
#include "sound/MidiInput.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace velmor {

// What a MIDI keyboard does to the window: it plays through the window's output, shows its
// keys held, and selects a chord as the player would with the mouse.
class KeyboardWindow {
public:
    virtual ~KeyboardWindow() = default;
    // A short message for the output, sent as the on-screen keys' notes are.
    virtual void playFromKeyboard(std::uint32_t message) = 0;
    // Shows the on-screen key of MIDI note `note` pressed while `held`; notes without a key
    // show nothing.
    virtual void showKeyHeld(int note, bool held) = 0;
    // Selects the chord option, then the tone option.
    virtual void applyChord(const ChordChoice& choice) = 0;
};

// A hand's keys reach the port one by one, up to 30 ms apart from the first to the last: the
// chord is read this long after the last of them, so that A, C and E played together give
// A minor and never A major (A alone) on the way.
inline constexpr std::chrono::milliseconds kChordSettle{35};

// The MIDI input read on the window's thread: its descriptor watched, its events handed to
// the two hands, the left hand's chord read once it has settled.
class MidiKeyboard : public QObject, private HandsSink {
    Q_OBJECT
public:
    MidiKeyboard(KeyboardWindow& window, std::unique_ptr<MidiInput> input, int split,
                 QObject* parent = nullptr);

    // Reads nothing more: the exit's reset comes next and nothing may sound after it.
    void stop();
    // A key of the left hand went down and its chord is yet to be read.
    bool settling() const { return settle_.isActive(); }

private:
    void readInput();
    void send(std::uint32_t message) override;
    void keyHeld(int note, bool held) override;
    void leftHandStruck() override;
    void chordSettled();

    KeyboardWindow& window_;
    std::unique_ptr<MidiInput> input_;
    KeyboardHands hands_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    bool fromOutputDevice_ = false; // the event being handled came from the output's device
    std::array<InputEvent, 256> events_{};
};

} // namespace velmor
