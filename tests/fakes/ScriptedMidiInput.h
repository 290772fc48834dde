// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiInput.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

namespace velmor::test {

// What a test's keyboard plays, shared with the input the window reads it from.
struct KeyboardScript {
    KeyboardScript() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~KeyboardScript() { ::close(wake); }
    KeyboardScript(const KeyboardScript&) = delete;
    KeyboardScript& operator=(const KeyboardScript&) = delete;

    void play(InputEvent event) {
        waiting.push_back(event);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }
    // One message of three bytes from `source`, undated: it reached VELMOR when it is read.
    void play(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, SourceId source = 1,
              bool fromOutputDevice = false) {
        play({InputEvent::Kind::Message, source, {status, data1, data2, 3}, fromOutputDevice});
    }
    // One message of three bytes from source 1, dated `at`.
    void playAt(std::chrono::steady_clock::time_point at, std::uint8_t status, std::uint8_t data1,
                std::uint8_t data2) {
        play({InputEvent::Kind::Message, 1, {status, data1, data2, 3}, false, at});
    }
    // A real-time message (Start FA, Continue FB, Stop FC, Active Sensing FE) from `source`.
    void realTime(std::uint8_t status, std::chrono::steady_clock::time_point at = {},
                  SourceId source = 1) {
        play({InputEvent::Kind::Message, source, {status, 0, 0, 1}, false, at});
    }
    void gone(SourceId source = 1) { play({InputEvent::Kind::SourceGone, source, {}, false}); }
    void overflow(SourceId source = 1) { play({InputEvent::Kind::Overflow, source, {}, false}); }

    const int wake;
    std::deque<InputEvent> waiting;
};

// A MIDI input that reads what its script plays, on the window's thread as the real one.
class ScriptedMidiInput : public MidiInput {
public:
    explicit ScriptedMidiInput(std::shared_ptr<KeyboardScript> script)
        : script_(std::move(script)) {}
    int descriptor() const override { return script_->wake; }
    std::size_t read(InputEvent* out, std::size_t max) override {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(script_->wake, &count, sizeof count);
        std::size_t taken = 0;
        for (; taken < max && !script_->waiting.empty(); ++taken) {
            out[taken] = script_->waiting.front();
            script_->waiting.pop_front();
        }
        return taken;
    }

private:
    std::shared_ptr<KeyboardScript> script_;
};

} // namespace velmor::test
