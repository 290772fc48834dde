// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/NoSound.h"

#include "tests/support/ProgramPaths.h"

#include <atomic>
#include <fstream>
#include <string>
#include <unistd.h>

namespace velmor::test {

NoSound::NoSound() {
    static std::atomic<unsigned> counter{0};
    // ALSA reads only this configuration, which defines no sequencer and no device: the
    // machine's own would name its sound cards, or route "default" through PipeWire's plugin,
    // which loads PipeWire's modules (module-rt asks RTKit on the system bus as a user) only to
    // find no socket.
    const std::string alsaConfig = config_.path() + "/alsa.conf";
    std::ofstream(alsaConfig) << "# Nothing is defined: no sequencer, no PCM.\n";
    // No JACK_NO_START_SERVER: a user has none, and a program must not start a server itself.
    env_ = {{"XDG_RUNTIME_DIR", runtime_.path()},
            {"PIPEWIRE_RUNTIME_DIR", runtime_.path()},
            {"ALSA_CONFIG_PATH", alsaConfig},
            {"JACK_DEFAULT_SERVER",
             "velmor-absent-" + std::to_string(getpid()) + "-" + std::to_string(++counter)}};
    const auto probe = runProgram({VELMOR_AUDIO_PROBE}, env_, std::chrono::seconds(10));
    if (!probe)
        failure_ = "velmor_audio_probe did not finish";
    else if (probe->status == 1 && !probe->out.empty())
        failure_ = "this machine has something to sound on: " + probe->out + probe->err;
    else if (probe->status != 0) // it could not look (a crash, a sanitizer's report)
        failure_ = "velmor_audio_probe failed (status " + std::to_string(probe->status) + "): " +
                   (probe->out.empty() && probe->err.empty() ? std::string("it printed nothing")
                                                             : probe->out + probe->err);
}

} // namespace velmor::test
