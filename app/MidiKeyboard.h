// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/ChordRecognition.h"
#include "keys/KeyboardHands.h"
#include "sound/MidiInput.h"
#include "sound/PlayNote.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>

namespace velmor {

// What a MIDI keyboard does to the window: it shows its keys held, selects a chord as the
// player would with the mouse, and presses the accompaniment's buttons.
class KeyboardWindow {
public:
    virtual ~KeyboardWindow() = default;
    // Shows the on-screen key of MIDI note `note` pressed while `held`; notes without a key
    // show nothing.
    virtual void showKeyHeld(int note, bool held) = 0;
    // Selects the chord option, then the tone option.
    virtual void applyChord(const ChordChoice& choice) = 0;
    // The keyboard's Start or Continue (true) or Stop (false): "Melody Start" or "Melody End".
    virtual void startStopFromKeyboard(bool start) = 0;
};

// The MIDI input read on the window's thread: its descriptor watched, its events handed to
// the two hands with their times, the notes they play sent straight to the output, and the
// window woken at the hands' next deadline (a chord settled, a keyboard's active sensing gone
// quiet) to apply what is due.
class MidiKeyboard : public QObject, private HandsSink {
    Q_OBJECT
public:
    MidiKeyboard(KeyboardWindow& window, const Sound& sound, std::unique_ptr<MidiInput> input,
                 int split, QObject* parent = nullptr);

    // Reads nothing more: the exit's reset comes next and nothing may sound after it.
    void stop();
    // An accompaniment step at `now`: what waits at the input is read first, then the chord
    // due for this step, if any, is applied.
    void step(InputTime now);
    // A reading of the left hand waits to be taken.
    bool settling() const { return hands_.settling(); }

private:
    // Reads what waits, at most `buffers` buffers' worth; false when more may wait.
    bool readInput(int buffers);
    void onReadable();
    void onDeadline();
    void apply(const std::optional<ChordChoice>& chord);
    void scheduleWake();
    void send(const MidiMessage& message) override;
    void keyHeld(int note, bool held) override;
    void startStop(bool start) override;

    KeyboardWindow& window_;
    const Sound& sound_;
    std::unique_ptr<MidiInput> input_;
    KeyboardHands hands_;
    QSocketNotifier* notifier_ = nullptr;
    // Only wakes the window at the hands' next deadline: what is due is decided by the
    // events' times.
    QTimer wake_;
    bool fromOutputDevice_ = false; // the event being handled came from the output's device
    std::array<InputEvent, 256> events_{};
};

} // namespace velmor
