// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tests/support/Process.h"

#include <map>
#include <string>

namespace velmor::test {

// A session with nothing to sound on, as a user has it on a machine without a sound server or
// a sound card: no JACK server answers (the server named is one nobody runs), PipeWire has no
// socket (the runtime directory is an empty one of its own), and ALSA's sequencer and its
// "default" device do not open (ALSA reads a configuration of the rig's own that defines
// neither, so that a machine with sound cards gives the same case). The constructor checks
// that with velmor_audio_probe, and names what the probe found or why it could not look.
class NoSound {
public:
    NoSound();
    NoSound(const NoSound&) = delete;
    NoSound& operator=(const NoSound&) = delete;

    bool ok() const { return failure_.empty(); }
    // What answered all the same, for a failure message.
    const std::string& failure() const { return failure_; }
    // Added to the program's environment.
    const std::map<std::string, std::string>& env() const { return env_; }

private:
    TempDir runtime_;
    TempDir config_; // the ALSA configuration
    std::map<std::string, std::string> env_;
    std::string failure_;
};

} // namespace velmor::test
