// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/QuietLibraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace velmor {

namespace {

void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}
void silentJackMessage(const char*) {}

} // namespace

void quietSoundLibraries() {
    static const bool quiet = [] {
        snd_lib_error_set_handler(silentAlsaError);
        jack_set_error_function(silentJackMessage);
        jack_set_info_function(silentJackMessage);
        return true;
    }();
    (void)quiet;
}

} // namespace velmor
