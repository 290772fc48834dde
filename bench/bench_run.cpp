// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Runs every benchmark of VELMOR in one go on this machine and prints one line per figure,
// "name value unit", then a table of the figures against their floors and targets. Measures
// the real program under Xvfb against a JACK dummy server (256 frames at 48 kHz): with
// jack_midi_dump as the receiving peer for the steps, keys, start-up, memory and CPU; with no
// peer, so that the built-in synthesizer plays, for the sound. Asserts nothing.
#include "bench/Figures.h"
#include "bench/FirstFrame.h"
#include "bench/JackClock.h"
#include "bench/Plan.h"
#include "bench/ProgramRun.h"
#include "bench/Report.h"
#include "tests/support/JackServer.h"
#include "tests/support/Xvfb.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace velmor::bench;
    using namespace std::chrono_literals;
    // --only=floor,startup,program,sound runs a part; --quick a tenth of everything; --keep=DIR
    // keeps the program's raw log (notes, ticks, input events, marks; see velmor_bench.cpp)
    // there.
    std::string only = "sound,floor,startup,program,guest";
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
            // The sound's figures want their 20 notes even so.
            plan = {3, 100, 100, 2s, 1, 20, 2, 1, plan.keep};
            for (Tempo& tempo : tempos) {
                tempo.steps /= 10;
                tempo.minSeconds /= 10;
                tempo.floorSeconds /= 10;
            }
        } else if (arg.starts_with("--only=")) {
            only = arg.substr(7);
        } else if (arg.starts_with("--keep=")) {
            plan.keep = arg.substr(7);
        } else {
            std::fprintf(stderr, "usage: velmor_bench_run [--quick] "
                                 "[--only=sound,floor,startup,program,guest] [--keep=DIR]\n");
            return 2;
        }
    }
    const auto part = [&](const char* name) {
        return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    // Inside the guest (bench/guest-sound.sh): that path's figures alone.
    if (only == "guest-alsa" || only == "guest-pipewire") {
        guestSoundFigures(only.substr(6));
        return 0;
    }
    velmor::test::Xvfb xvfb;
    FirstFrame watcher(xvfb.display());
    if (!xvfb.ok() || !watcher.ok()) {
        std::fprintf(stderr, "bench: Xvfb or the X watcher did not start\n%s\n",
                     xvfb.log().c_str());
        return 1;
    }
    // First, with a server of its own, and over before the other server's clients open:
    // libjack keeps one table of client semaphores per process, indexed by the client's
    // number on its server, so clients of two servers at once in one process trip over
    // each other.
    if (part("sound"))
        soundFigures(xvfb, watcher);
    if (part("floor")) {
        sleepFloor();
        timerFloor(xvfb, plan.timerFloorSeconds);
    }
    if (part("startup") || part("program")) {
        progress("JACK dummy server, " + std::to_string(kJackPeriod) + " frames at " +
                 std::to_string(kJackRate) + " Hz, jack_midi_dump as the peer, Xvfb");
        velmor::test::JackServer jack(kJackRate, kJackPeriod);
        if (!jack.ok()) {
            std::fprintf(stderr, "bench: JACK did not start:\n%s\n", jack.log().c_str());
            return 1;
        }
        velmor::test::MidiDump dump(jack);
        JackClock clock(jack.name());
        if (!dump.ok() || !clock.ok()) {
            std::fprintf(stderr, "bench: the MIDI dump or the JACK clock client did not start\n");
            return 1;
        }
        if (part("startup")) {
            progress("start-up: " + std::to_string(plan.startupRuns) +
                     " runs each of velmor and the minimal window, exec to first frame");
            startup(xvfb, jack, watcher);
        }
        if (part("program")) {
            const ProgramRun run = runVelmor(xvfb, jack, dump, clock, watcher);
            if (run.ok) {
                const HeardNotes heard = peerFigures(run, clock);
                stepFigures(run, heard);
                keyFigures(run, heard);
                startupParts(run);
                usageFigures(run);
            }
        }
        serverMessages(jack.log());
    }
    if (part("guest"))
        for (const char* path : {"alsa", "pipewire"})
            guestFigures(path, quick);
    table();
    return 0;
}
