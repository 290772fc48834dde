// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// send-after-open DESTINATION COUNT: opens the program's JACK output to DESTINATION COUNT
// times in turn; each time sends one note-on (note 20, 21, ...) as soon as the open returns,
// as a player's first click may come, and closes the port again. Exits 1 when an open fails.
#include "sound/midi/JackMidiBackend.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: send-after-open DESTINATION COUNT\n");
        return 2;
    }
    const std::string destination = argv[1];
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const auto output = velmor::openJackMidiDestination(destination);
        if (!output) {
            std::fprintf(stderr, "send-after-open: open %d of %d failed\n", i + 1, count);
            return 1;
        }
        output->send(velmor::midiMessage(0x90, static_cast<std::uint8_t>(20 + i % 100), 127));
        output->flush();
    }
    return 0;
}
