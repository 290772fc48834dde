// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/MidiKeyboard.h"

#include <algorithm>

namespace velmor {
namespace {

// Buffers read before a deadline or a step is answered: enough for any hand, few enough that a
// flood does not hold up the window.
constexpr int kBuffersBeforeAnswer = 16;

} // namespace

MidiKeyboard::MidiKeyboard(KeyboardWindow& window, const Sound& sound,
                           std::unique_ptr<MidiInput> input, int split, QObject* parent)
    : QObject(parent), window_(window), sound_(sound), input_(std::move(input)), hands_(split) {
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, &MidiKeyboard::onDeadline);
    if (!input_ || input_->descriptor() < 0)
        return;
    notifier_ = new QSocketNotifier(input_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MidiKeyboard::onReadable);
}

void MidiKeyboard::stop() {
    if (notifier_)
        notifier_->setEnabled(false);
    wake_.stop();
    input_.reset();
}

bool MidiKeyboard::readInput(int buffers) {
    for (int b = 0; b < buffers && input_; ++b) {
        const std::size_t count = input_->read(events_.data(), events_.size());
        // An input that has not dated its events: they reached VELMOR by now.
        const InputTime readAt = InputClock::now();
        for (std::size_t i = 0; i < count && input_; ++i) {
            const InputEvent& event = events_[i];
            fromOutputDevice_ = event.fromOutputDevice;
            const InputTime at = event.time == InputTime{} ? readAt : event.time;
            switch (event.kind) {
            case InputEvent::Kind::Message:
                hands_.receive(event.source, event.message, at, *this);
                break;
            case InputEvent::Kind::SourceGone:
                hands_.sourceGone(event.source, *this);
                break;
            case InputEvent::Kind::Overflow:
                hands_.overflow(event.source, *this);
                break;
            }
        }
        fromOutputDevice_ = false;
        if (count < events_.size())
            return true;
    }
    return !input_;
}

void MidiKeyboard::onReadable() {
    if (!input_)
        return;
    // At most a buffer's worth at a time: under a flood the window's other events still run
    // between two reads, and the descriptor stays readable for the rest. A hand is answered
    // only once all of it has been read.
    if (readInput(1))
        apply(hands_.advance(InputClock::now(), *this));
    scheduleWake();
}

void MidiKeyboard::onDeadline() {
    if (!input_)
        return;
    // The rest of a hand may wait unread behind a busy window: it is read before the hand is.
    readInput(kBuffersBeforeAnswer);
    apply(hands_.advance(InputClock::now(), *this));
    scheduleWake();
}

void MidiKeyboard::step(InputTime now) {
    if (!input_)
        return;
    readInput(kBuffersBeforeAnswer);
    apply(hands_.atStep(now, *this));
    scheduleWake();
}

void MidiKeyboard::apply(const std::optional<ChordChoice>& chord) {
    if (chord)
        window_.applyChord(*chord);
}

void MidiKeyboard::scheduleWake() {
    const std::optional<InputTime> deadline = hands_.nextDeadline();
    if (!deadline) {
        wake_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - InputClock::now());
    wake_.start(std::max(wait, std::chrono::milliseconds{0}));
}

void MidiKeyboard::send(const MidiMessage& message) {
    // A digital piano played to hears its own keys already; they are not sent back to it.
    // Nothing is sent once the keyboard has stopped: the exit's reset follows.
    if (input_ && !fromOutputDevice_)
        sound_.send(message);
}

void MidiKeyboard::keyHeld(int note, bool held) {
    window_.showKeyHeld(note, held);
}

void MidiKeyboard::startStop(bool start) {
    window_.startStopFromKeyboard(start);
}

} // namespace velmor
