// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

struct _XDisplay;

namespace velmor::test {

// Key presses through the XTEST extension on a connection of the harness's own, each stamped
// on the steady clock the moment it leaves for the X server: what xdotool does, without a
// process start between the stamp and the event.
class XTestKeys {
public:
    explicit XTestKeys(const std::string& display);
    ~XTestKeys();
    XTestKeys(const XTestKeys&) = delete;
    XTestKeys& operator=(const XTestKeys&) = delete;
    bool ok() const { return ok_; }

    // Gives the window the input focus (without a window manager, nobody else does).
    void focus(unsigned long window);
    // Presses (down) or releases the key that types `character`; returns the steady-clock
    // nanoseconds just before the request was flushed to the server, and waits for the
    // server to have handled it.
    std::int64_t key(char character, bool down);

private:
    _XDisplay* display_ = nullptr;
    bool ok_ = false;
};

// A player trying the keys until the sound comes: the onset keys in turn, one pressed every
// `every` and held 10 ms, on a thread of its own from construction until stop().
class KeepTyping {
public:
    KeepTyping(XTestKeys& keys, std::chrono::milliseconds every);
    ~KeepTyping() { stop(); }
    KeepTyping(const KeepTyping&) = delete;
    KeepTyping& operator=(const KeepTyping&) = delete;
    void stop();

private:
    std::atomic<bool> typing_{true};
    std::thread thread_;
};

} // namespace velmor::test
