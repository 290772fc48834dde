// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/Startup.h"
#include "tests/fakes/RecordingMidiOut.h"
#include "tests/fakes/RecordingPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <memory>

namespace velmor::test {

// A started window on a recording MIDI output that lists `devices` ports.
struct Velmor {
    explicit Velmor(std::int16_t devices = 1, bool failOpen = false)
        : midi(log, devices, failOpen), sound(midi), platform(log) {
        window = startVelmor(sound, platform);
        if (window) {
            QApplication::setActiveWindow(window.get());
            (void)QTest::qWaitForWindowExposed(window.get());
        }
    }

    template <class T = QWidget> T* control(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QAbstractButton* button(const char* name) const { return control<QAbstractButton>(name); }

    // Clicks a control at its centre, as the mouse would.
    void click(const char* name) const {
        QWidget* widget = control(name);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Clears the calls made so far, so that a test sees only its own.
    void forget() {
        log.clear();
        midi.messages.clear();
        midi.handles.clear();
    }

    CallLog log;
    RecordingMidiOut midi;
    Sound sound;
    RecordingPlatform platform;
    std::unique_ptr<MainWindow> window;
};

} // namespace velmor::test
