// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// velmor_audio_probe: what the environment it runs in offers to sound on, one a line, found
// the way a program finds it: the ALSA sequencer when it opens, ALSA's "default" playback
// device when it opens, a JACK server when the default one answers (none is started), and
// PipeWire's socket in the runtime directory. Exit status 0 when nothing is there, 1 when
// something is.
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void silent(const char*) {}
void silentAlsa(const char*, int, const char*, int, const char*, ...) {}

// Where PipeWire's clients look for the socket "pipewire-0".
std::string pipewireSocket() {
    for (const char* name : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
        if (const char* dir = std::getenv(name); dir && *dir)
            return std::string(dir) + "/pipewire-0";
    return {};
}

} // namespace

int main() {
    snd_lib_error_set_handler(silentAlsa);
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    int found = 0;

    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) == 0) {
        std::printf("the ALSA sequencer opens\n");
        snd_seq_close(seq);
        ++found;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
        std::printf("ALSA's default playback device opens\n");
        snd_pcm_close(pcm);
        ++found;
    }
    const std::string name = "velmor-audio-probe-" + std::to_string(getpid());
    jack_status_t status{};
    if (jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status)) {
        std::printf("a JACK server answers\n");
        jack_client_close(client);
        ++found;
    }
    struct stat info {};
    if (const std::string socket = pipewireSocket();
        !socket.empty() && stat(socket.c_str(), &info) == 0) {
        std::printf("PipeWire's socket %s is there\n", socket.c_str());
        ++found;
    }
    return found == 0 ? 0 : 1;
}
