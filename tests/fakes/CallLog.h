// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string>
#include <vector>

namespace velmor::test {

// Calls to the platform, in the order they were made, shared by the recording fakes so
// that a test can check the order across them ("reset", "close", "box ...", "end").
using CallLog = std::vector<std::string>;

} // namespace velmor::test
