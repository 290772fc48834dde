// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/MidiKeyboard.h"

namespace velmor {

MidiKeyboard::MidiKeyboard(KeyboardWindow& window, std::unique_ptr<MidiInput> input, int split,
                           QObject* parent)
    : QObject(parent), window_(window), input_(std::move(input)), hands_(split) {
    settle_.setSingleShot(true);
    settle_.setTimerType(Qt::PreciseTimer);
    settle_.setInterval(kChordSettle);
    connect(&settle_, &QTimer::timeout, this, &MidiKeyboard::chordSettled);
    if (!input_ || input_->descriptor() < 0)
        return;
    notifier_ = new QSocketNotifier(input_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MidiKeyboard::readInput);
}

void MidiKeyboard::stop() {
    if (notifier_)
        notifier_->setEnabled(false);
    settle_.stop();
    input_.reset();
}

void MidiKeyboard::readInput() {
    if (!input_)
        return;
    // At most a buffer's worth at a time: under a flood the window's other events still run
    // between two reads, and the descriptor stays readable for the rest.
    const std::size_t count = input_->read(events_.data(), events_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const InputEvent& event = events_[i];
        fromOutputDevice_ = event.fromOutputDevice;
        if (event.kind == InputEvent::Kind::SourceGone)
            hands_.sourceGone(event.source, *this);
        else
            hands_.receive(event.source, event.message, *this);
    }
    fromOutputDevice_ = false;
}

void MidiKeyboard::send(std::uint32_t message) {
    // A digital piano played to hears its own keys already; they are not sent back to it.
    if (!fromOutputDevice_)
        window_.playFromKeyboard(message);
}

void MidiKeyboard::keyHeld(int note, bool held) {
    window_.showKeyHeld(note, held);
}

void MidiKeyboard::leftHandStruck() {
    settle_.start();
}

void MidiKeyboard::chordSettled() {
    if (const auto chord = hands_.settledChord())
        window_.applyChord(*chord);
}

} // namespace velmor
