// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/NoSound.h"

#include <atomic>
#include <string>
#include <unistd.h>

namespace velmor::test {

NoSound::NoSound() {
    static std::atomic<unsigned> counter{0};
    // No JACK_NO_START_SERVER: a user has none, and a program must not start a server itself.
    env_ = {{"XDG_RUNTIME_DIR", runtime_.path()},
            {"PIPEWIRE_RUNTIME_DIR", runtime_.path()},
            {"JACK_DEFAULT_SERVER",
             "velmor-absent-" + std::to_string(getpid()) + "-" + std::to_string(++counter)}};
    const auto probe = runProgram({VELMOR_AUDIO_PROBE}, env_, std::chrono::seconds(10));
    if (!probe)
        failure_ = "velmor_audio_probe did not finish";
    else if (probe->status == 1 && !probe->out.empty())
        failure_ = "this machine has something to sound on: " + probe->out + probe->err;
    else if (probe->status != 0) // it could not look: not a sign of sound
        failure_ = "velmor_audio_probe failed (status " + std::to_string(probe->status) +
                   "): " + probe->out + probe->err;
}

} // namespace velmor::test
