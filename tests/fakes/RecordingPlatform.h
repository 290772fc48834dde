// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/Platform.h"
#include "tests/fakes/CallLog.h"

#include <string>

namespace velmor::test {

// A desktop that records the beep, each message box and the end of the program.
class RecordingPlatform : public Platform {
public:
    explicit RecordingPlatform(CallLog& log) : log_(log) {}

    void beep() override { log_.push_back("beep"); }
    void messageBox(const std::string& text, BoxStyle style, const std::string& title) override {
        log_.push_back("box " + std::to_string(static_cast<int>(style)) + " [" + title + "]");
        boxTexts.push_back(text);
    }
    void endProgram(int exitStatus) override {
        log_.push_back(exitStatus == 0 ? "end" : "end " + std::to_string(exitStatus));
        ++ends;
    }

    std::vector<std::string> boxTexts;
    int ends = 0;

private:
    CallLog& log_;
};

} // namespace velmor::test
