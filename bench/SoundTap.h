// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/AudioCapture.h"

namespace velmor::bench {

// The harness's capture of what the program plays: the tests' AudioCapture, opened on a server
// by name and connected to one program after another (connect(), disconnect()), under the name
// the figures' declarations give it.
class SoundTap : public test::AudioCapture {
public:
    using AudioCapture::AudioCapture;
};

} // namespace velmor::bench
