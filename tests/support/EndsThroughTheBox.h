// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/RunningVelmor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmor::test {

// Ends the program through E X I T and its closing box, as a user does: a success once it has
// ended with status 0; else a failure saying the step that did not come, or the status, and
// what the program wrote on its standard error.
inline ::testing::AssertionResult
endsThroughTheBox(RunningVelmor& velmor,
                  std::chrono::milliseconds boxTimeout = std::chrono::seconds(30),
                  std::chrono::milliseconds exitTimeout = std::chrono::seconds(60)) {
    const auto status = velmor.exitThroughTheBox(boxTimeout, exitTimeout);
    if (!status)
        return ::testing::AssertionFailure() << velmor.failure() << "\n" << velmor.errorOutput();
    if (*status != 0)
        return ::testing::AssertionFailure() << "the program ended with status " << *status << "\n"
                                             << velmor.errorOutput();
    return ::testing::AssertionSuccess();
}

} // namespace velmor::test
