// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// velmor_jack_keyboard [--frames] [--playback] SERVER CLIENT: a MIDI keyboard on the JACK
// server SERVER, as a client named CLIENT with one physical MIDI capture port "capture_1", as a
// keyboard's driver makes it (with --playback also a physical playback port "playback_1", whose
// input it ignores: a digital piano that sounds what it is sent). It plays what it reads on its
// standard input, a line at a time, each line the bytes of one MIDI event in hexadecimal ("90 45
// 40"), or of several apart by commas, which leave in the same cycle ("90 45 40, 80 45 00");
// "connect PORT" connects it to PORT itself, "disconnect PORT" cuts that link (answered "connected
// R", "disconnected R" with the call's result). It prints "ready" once the port is registered and
// "sent N" after the events of line N have left in a cycle ("full N" if the port's buffer had no
// room for all of them); it ends at the end of its input. With --frames, "sent N FRAME USECS": the
// events were written at the start of the cycle whose first frame is FRAME on the server's counter
// (jack_last_frame_time), which began at USECS on the server's clock (jack_get_time).
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Event = std::vector<std::uint8_t>;

// One line's events at a time from the reading thread to the process callback.
std::atomic<const std::vector<Event>*> pending{nullptr};
std::atomic<bool> taken{false};
std::atomic<bool> fitted{false};
// Where the last events taken were written: their cycle's first frame and that cycle's start.
std::atomic<jack_nframes_t> takenFrame{0};
std::atomic<jack_time_t> takenUsecs{0};
jack_client_t* client = nullptr;
jack_port_t* port = nullptr;

int process(jack_nframes_t frames, void*) {
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    if (const std::vector<Event>* events = pending.load(std::memory_order_acquire)) {
        bool all = true;
        for (const Event& event : *events)
            all = jack_midi_event_write(buffer, 0, event.data(), event.size()) == 0 && all;
        jack_nframes_t first = 0;
        jack_time_t usecs = 0;
        jack_time_t next = 0;
        float period = 0;
        if (jack_get_cycle_times(client, &first, &usecs, &next, &period) != 0) {
            first = jack_last_frame_time(client);
            usecs = jack_frames_to_time(client, first);
        }
        takenFrame.store(first, std::memory_order_relaxed);
        takenUsecs.store(usecs, std::memory_order_relaxed);
        pending.store(nullptr, std::memory_order_relaxed);
        fitted.store(all, std::memory_order_relaxed);
        taken.store(true, std::memory_order_release);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool frames = false;
    bool playback = false;
    int first = 1;
    for (; first < argc && std::string(argv[first]).rfind("--", 0) == 0; ++first) {
        frames = frames || std::string(argv[first]) == "--frames";
        playback = playback || std::string(argv[first]) == "--playback";
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [--frames] [--playback] SERVER CLIENT\n", argv[0]);
        return 2;
    }
    const char* server = argv[argc - 2];
    jack_status_t status{};
    const auto options =
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName);
    client = jack_client_open(argv[argc - 1], options, &status, server);
    if (!client) {
        std::fprintf(stderr, "cannot open a client on %s (status 0x%x)\n", server,
                     static_cast<unsigned>(status));
        return 1;
    }
    port = jack_port_register(client, "capture_1", JACK_DEFAULT_MIDI_TYPE,
                              JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
    // A device that also plays (a digital piano): a physical MIDI playback port beside.
    const bool played =
        !playback ||
        jack_port_register(client, "playback_1", JACK_DEFAULT_MIDI_TYPE,
                           JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0) != nullptr;
    if (!port || !played || jack_set_process_callback(client, process, nullptr) != 0 ||
        jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot register the keyboard's port\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        if (line.rfind("connect ", 0) == 0) {
            const int result = jack_connect(client, jack_port_name(port), line.substr(8).c_str());
            std::printf("connected %d\n", result);
            std::fflush(stdout);
            continue;
        }
        if (line.rfind("disconnect ", 0) == 0) {
            const int result =
                jack_disconnect(client, jack_port_name(port), line.substr(11).c_str());
            std::printf("disconnected %d\n", result);
            std::fflush(stdout);
            continue;
        }
        std::vector<Event> events;
        std::istringstream in(line);
        for (std::string part; std::getline(in, part, ',');) {
            Event event;
            std::istringstream bytes(part);
            unsigned byte = 0;
            while (bytes >> std::hex >> byte)
                event.push_back(static_cast<std::uint8_t>(byte));
            if (!event.empty())
                events.push_back(std::move(event));
        }
        if (events.empty())
            continue;
        taken.store(false, std::memory_order_relaxed);
        pending.store(&events, std::memory_order_release);
        while (!taken.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const char* verb = fitted.load(std::memory_order_relaxed) ? "sent" : "full";
        if (frames)
            std::printf(
                "%s %d %u %llu\n", verb, number,
                static_cast<unsigned>(takenFrame.load(std::memory_order_relaxed)),
                static_cast<unsigned long long>(takenUsecs.load(std::memory_order_relaxed)));
        else
            std::printf("%s %d\n", verb, number);
        std::fflush(stdout);
    }
    jack_client_close(client);
    return 0;
}
