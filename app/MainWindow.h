// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "accompaniment/Accompaniment.h"
#include "app/MidiKeyboard.h"
#include "app/Platform.h"
#include "app/WindowTimer.h"
#include "sound/PlayNote.h"
#include "takes/TakeMarks.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace velmor {

class NoteKeyButton;

// The instrument's one window: the note keys, the accompaniment's controls, and the
// start-up and shutdown of the program.
class MainWindow : public QWidget, private TickControls, private KeyboardWindow {
    Q_OBJECT
public:
    MainWindow(Sound& sound, Platform& platform);
    ~MainWindow() override;

    // The load sequence: opens the last MIDI output and sets up the tempo control.
    // False when the program has ended and the window must not be shown.
    bool Form_Load();
    // The shutdown sequence: silences and closes the device, shows the closing box and
    // ends the program. Run by closing the window and by "E X I T".
    void Form_Unload(std::int16_t& cancel);
    // The same end without the box, for a signal that ends the program (SIGTERM, SIGINT,
    // SIGHUP: a logout, Ctrl+C at the terminal): every note silenced, the device and the MIDI
    // keyboard's input closed (the take saved with the device), so that the sound server is
    // left nothing of the program's; no one may be there to close a box. The caller ends the
    // process. Nothing once the program has begun to end.
    void endOnSignal();

    // Tells `marks` the accompaniment's chord and step length at each step it plays.
    void keepMarksIn(TakeMarks* marks) { marks_ = marks; }

    // A typed character, seen before the focused control gets it.
    void Form_KeyPress(char32_t keyAscii);

    // Plays from a MIDI keyboard's input, split at MIDI note `split`: its right hand through
    // the window's output, its left hand choosing the chord. Null: no keyboard. With
    // `syncStart`, the first chord the left hand plays starts the accompaniment.
    void playFrom(std::unique_ptr<MidiInput> input, int split, bool syncStart = false);
    const MidiKeyboard* keyboard() const { return keyboard_; }

    // The timer's tick and the accompaniment's state, for tests and the benchmark.
    void Timer1_Timer();
    WindowTimer& Timer1() { return timer1_; }
    const Accompaniment& accompaniment() const { return accompaniment_; }
    Sound& sound() const { return sound_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every end's first part: the MIDI keyboard read no more, the device reset and closed (and
    // the take with it).
    void silenceAndClose();
    void createControls();
    void applyStackingOrder();
    void applyTabOrder();
    void connectEvents();
    // Moves the focus to the next (or previous) tab stop; false when `from` is none.
    bool moveFocusByTab(QWidget* from, bool forward);

    void InitTempoControl();
    void HScroll1_Change();
    void txtScroll_Change();
    void optPerformance_Click(std::int16_t index);
    void optChord_Click();
    void cmdMelodyStart_Click();
    void cmdMelodyEnd_Click();
    void cmdexit_Click();

    // TickControls: what the tick reads from the controls at the moment it runs.
    std::int16_t scrollMax() const override;
    std::int16_t scrollValue() const override;
    std::optional<std::size_t> selectedChord() const override;
    Tone selectedTone() const override;
    std::optional<int> selectedStyle() const override;
    void setTimerPeriod(std::int16_t milliseconds) override;
    void PlayNote(std::int16_t noteOffset) override;

    // KeyboardWindow: what a MIDI keyboard does.
    void showKeyHeld(int note, bool held) override;
    void applyChord(const ChordChoice& choice) override;
    void startStopFromKeyboard(bool start) override;

    Sound& sound_;
    Platform& platform_;
    Accompaniment accompaniment_;
    WindowTimer timer1_;
    bool ended_ = false;  // the program has ended; no further event is handled
    bool ending_ = false; // its end has begun (the closing box may be up)
    MidiKeyboard* keyboard_ = nullptr;
    bool syncStart_ = false; // the next chord from the keyboard starts the accompaniment
    TakeMarks* marks_ = nullptr;

    std::vector<QWidget*> tabStops_; // in tab order
    std::array<NoteKeyButton*, 36> keys_{};
    std::array<QRadioButton*, 22> chordOptions_{};
    std::array<QRadioButton*, 4> optPerformance_{};
    QRadioButton* optSharp_ = nullptr;
    QRadioButton* optStandard_ = nullptr;
    QRadioButton* optFlat_ = nullptr;
    QScrollBar* HScroll1_ = nullptr;
    QLineEdit* txtScroll_ = nullptr;
    QPushButton* cmdMelodyStart_ = nullptr;
    QPushButton* cmdMelodyEnd_ = nullptr;
    QPushButton* cmdexit_ = nullptr;
};

} // namespace velmor
