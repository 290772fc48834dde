// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// velmor_jack_probe SERVER CLIENT [audio-out | connections PORT]: lists the ports of the JACK
// server SERVER, one a line, as a client named CLIENT; with audio-out only its audio output
// ports, with connections PORT the ports connected to PORT. Exit status 1 if the server cannot
// be reached (or PORT is not there).
//
// jack_lsp cannot be used for this while tests run in parallel: it always opens its client
// as "lsp", and while a client opens, its name is machine-wide (the server calls back on a
// socket named after the client alone), so two such opens at the same moment fail.
#include <cstdio>
#include <cstring>
#include <jack/jack.h>

int main(int argc, char** argv) {
    const bool audioOut = argc == 4 && std::strcmp(argv[3], "audio-out") == 0;
    const bool connections = argc == 5 && std::strcmp(argv[3], "connections") == 0;
    if (argc != 3 && !audioOut && !connections) {
        std::fprintf(stderr, "usage: %s SERVER CLIENT [audio-out | connections PORT]\n", argv[0]);
        return 2;
    }
    jack_status_t status{};
    const auto options =
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName);
    jack_client_t* client = jack_client_open(argv[2], options, &status, argv[1]);
    if (client == nullptr) {
        std::fprintf(stderr, "cannot open a client on %s (status 0x%x)\n", argv[1],
                     static_cast<unsigned>(status));
        return 1;
    }
    jack_port_t* of = connections ? jack_port_by_name(client, argv[4]) : nullptr;
    if (connections && of == nullptr) {
        std::fprintf(stderr, "no port %s\n", argv[4]);
        jack_client_close(client);
        return 1;
    }
    const char** ports =
        connections ? jack_port_get_all_connections(client, of)
        : audioOut  ? jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)
                    : jack_get_ports(client, nullptr, nullptr, 0);
    for (const char** port = ports; port != nullptr && *port != nullptr; ++port)
        std::printf("%s\n", *port);
    jack_free(ports);
    jack_client_close(client);
    return 0;
}
