// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Drives the system MIDI output over JACK from the calling thread while libjack's threads
// process and notify, built with ThreadSanitizer. Exits 0 when every call gave the result
// expected of it; a data race shows as a sanitizer report and a non-zero status.
//
//   velmor_tsan_driver cycle        three rounds of: open, send 300 notes, reset, close
//   velmor_tsan_driver loss <ms>    sends for <ms> milliseconds, long enough for the test to
//                                   take the server away meanwhile, then resets and closes
//
// The same for the built-in synthesizer (its module's sources linked in), on JACK, with the
// soundfont <sf2>; its reset is the program's (CC 64, 120, 123 on every channel), then a flush:
//
//   velmor_tsan_driver synth <sf2>
//   velmor_tsan_driver synth-loss <sf2> <ms>
//
// And over a restart of the server, which the test does while the driver sends: it sends
// until the synthesizer says it plays again, and a second more, then resets and closes.
//
//   velmor_tsan_driver synth-restart <sf2>
#include "sound/MidiBackend.h"
#include "sound/MidiOut.h"
#include "sound/SystemMidiOut.h"
#include "sound/builtin/SynthModule.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Note-on, channel 1, velocity 127, for MIDI note `note`.
std::uint32_t noteOn(int note) {
    return 0x007F0090u | (static_cast<std::uint32_t>(note & 0x7F) << 8);
}

int fail(const char* what) {
    std::fprintf(stderr, "velmor_tsan_driver: %s\n", what);
    return 1;
}

bool open(velmor::MidiOut& midi, velmor::MidiHandle& handle) {
    const std::int16_t count = midi.midiOutGetNumDevs();
    return count > 0 && midi.midiOutOpen(&handle, count - 1, 0, 0, 0) == 0 && handle != 0;
}

int cycle() {
    auto midi = velmor::makeMidiOut({velmor::MidiSystem::Jack});
    for (int round = 0; round < 3; ++round) {
        velmor::MidiHandle handle = 0;
        if (!open(*midi, handle))
            return fail("open failed");
        // Bursts with pauses between them, so that sends meet the process callback both
        // while it drains a full queue and while it finds the queue empty.
        for (int i = 0; i < 300; ++i) {
            if (midi->midiOutShortMsg(handle, noteOn(i)) != 0)
                return fail("send failed");
            if (i % 50 == 49)
                std::this_thread::sleep_for(3ms);
        }
        if (midi->midiOutReset(handle) != 0)
            return fail("reset failed");
        if (midi->midiOutClose(handle) != 0)
            return fail("close failed");
    }
    std::printf("sent 900 notes and 3 resets\n");
    return 0;
}

int loss(long milliseconds) {
    auto midi = velmor::makeMidiOut({velmor::MidiSystem::Jack});
    velmor::MidiHandle handle = 0;
    if (!open(*midi, handle))
        return fail("open failed");
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    long sent = 0;
    while (Clock::now() < end) {
        // Results are not looked at: once the server is gone every note is lost silently.
        midi->midiOutShortMsg(handle, noteOn(static_cast<int>(sent)));
        ++sent;
        std::this_thread::sleep_for(200us);
    }
    midi->midiOutReset(handle);
    if (midi->midiOutClose(handle) != 0)
        return fail("close failed");
    std::printf("sent %ld notes\n", sent);
    return 0;
}

// The program's reset at its exit, then a flush.
void resetSynth(const VelmorSynthModule& module, VelmorSynth* synth) {
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (const std::uint8_t controller : {64, 120, 123}) {
            const std::uint8_t message[] = {static_cast<std::uint8_t>(0xB0 | channel), controller,
                                            0};
            module.send(synth, message, sizeof message);
        }
    module.flush(synth);
}

void sendNote(const VelmorSynthModule& module, VelmorSynth* synth, int note) {
    const std::uint8_t message[] = {0x90, static_cast<std::uint8_t>(note & 0x7F), 0x7F};
    module.send(synth, message, sizeof message);
}

int synthCycle(const char* soundfont) {
    const VelmorSynthModule& module = *velmor_synth_module();
    for (int round = 0; round < 3; ++round) {
        char why[256] = "";
        VelmorSynth* synth = module.open(soundfont, nullptr, nullptr, why, sizeof why);
        if (!synth)
            return fail(why);
        if (std::strncmp(module.describe(synth), "jack ", 5) != 0)
            return fail(module.describe(synth));
        // Bursts with pauses, as in cycle(); and once a flood past the queue's capacity
        // without a pause, so that sends, and the reset after them, meet a full queue (the
        // reset then asks for silence).
        const bool flood = round == 2;
        const int notes = flood ? 5000 : 300;
        for (int i = 0; i < notes; ++i) {
            sendNote(module, synth, i);
            if (flood)
                continue;
            if (i % 50 == 49)
                std::this_thread::sleep_for(3ms);
            if (i % 100 == 99)
                module.flush(synth);
        }
        resetSynth(module, synth);
        module.underruns(synth);
        module.close(synth);
    }
    std::printf("played 5600 notes and 3 resets\n");
    return 0;
}

int synthLoss(const char* soundfont, long milliseconds) {
    const VelmorSynthModule& module = *velmor_synth_module();
    char why[256] = "";
    VelmorSynth* synth = module.open(soundfont, nullptr, nullptr, why, sizeof why);
    if (!synth)
        return fail(why);
    // The test waits for this line before it takes the server away.
    std::printf("open\n");
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    long sent = 0;
    while (Clock::now() < end) {
        sendNote(module, synth, static_cast<int>(sent++));
        if (sent % 64 == 0)
            module.flush(synth);
        std::this_thread::sleep_for(200us);
    }
    resetSynth(module, synth);
    module.close(synth);
    std::printf("sent %ld notes\n", sent);
    return 0;
}

std::atomic<int> linesLost{0};
std::atomic<int> linesBack{0};

void countLine(void*, const char* line) {
    if (std::strncmp(line, "VELMOR lost its sound: ", 23) == 0)
        ++linesLost;
    else if (std::strncmp(line, "VELMOR plays again through ", 27) == 0)
        ++linesBack;
}

int synthRestart(const char* soundfont) {
    const VelmorSynthModule& module = *velmor_synth_module();
    char why[256] = "";
    VelmorSynth* synth = module.open(soundfont, countLine, nullptr, why, sizeof why);
    if (!synth)
        return fail(why);
    const auto giveUp = Clock::now() + 120s;
    std::optional<Clock::time_point> end;
    long sent = 0;
    while (!end || Clock::now() < *end) {
        if (Clock::now() > giveUp)
            return fail("the synthesizer did not play again");
        if (!end && linesBack.load() > 0)
            end = Clock::now() + 1s;
        sendNote(module, synth, static_cast<int>(sent++));
        if (sent % 64 == 0) {
            module.flush(synth);
            module.describe(synth);
            module.underruns(synth);
        }
        std::this_thread::sleep_for(200us);
    }
    resetSynth(module, synth);
    module.close(synth);
    std::printf("sent %ld notes; told the loss %d time(s) and the return %d time(s)\n", sent,
                linesLost.load(), linesBack.load());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "synth-restart") == 0)
        return synthRestart(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "synth") == 0)
        return synthCycle(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "synth-loss") == 0)
        return synthLoss(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 2 && std::strcmp(argv[1], "cycle") == 0)
        return cycle();
    if (argc == 3 && std::strcmp(argv[1], "loss") == 0)
        return loss(std::strtol(argv[2], nullptr, 10));
    return fail("usage: velmor_tsan_driver cycle | loss <ms> | synth <sf2> | "
                "synth-loss <sf2> <ms> | synth-restart <sf2>");
}
