// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "sound/SystemMidiOut.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace velmor::bench {

using namespace std::chrono_literals;

void midiSpacingFigures() {
    // 1.5 periods apart: an output that placed notes at period starts would space them one
    // or two periods, 2.7 ms off every time; placed by their send time, far less.
    const int count = plan.soundNotes * 5;
    progress("MIDI: the JACK output's spacing at jack_midi_dump, " + std::to_string(count) +
             " notes 1.5 periods apart, sent from the harness");
    test::JackServer jack(kJackRate, kJackPeriod);
    if (!jack.ok()) {
        progress("  JACK did not start: " + jack.log());
        return;
    }
    {
        // The harness's own libjack plays to this server while the output lives.
        const test::ScopedEnv env(jack.env());
        test::MidiDump dump(jack);
        auto midi = makeMidiOut(std::vector<MidiSystem>{MidiSystem::Jack});
        MidiHandle handle = 0;
        if (!dump.ok() || midi->midiOutGetNumDevs() != 1 ||
            midi->midiOutOpen(&handle, 0, 0, 0, 0) != 0) {
            progress("  the MIDI dump or the output did not open");
        } else {
            const auto spacing =
                std::chrono::microseconds(1'000'000LL * kJackPeriod * 3 / 2 / kJackRate);
            std::vector<std::chrono::steady_clock::time_point> sent;
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_until(
                    (sent.empty() ? std::chrono::steady_clock::now() : sent.back()) + spacing);
                sent.push_back(std::chrono::steady_clock::now());
                midi->midiOutShortMsg(handle, 0x007F3C90);
            }
            dump.waitForEvents(static_cast<std::size_t>(count), 10s);
            const auto events = dump.events();
            report(Figure::midi_spacing_notes_missing,
                   static_cast<double>(count) - static_cast<double>(events.size()));
            std::vector<double> errors;
            if (events.size() == sent.size())
                for (std::size_t i = 1; i < sent.size(); ++i) {
                    const double sentMs =
                        std::chrono::duration<double, std::milli>(sent[i] - sent[i - 1]).count();
                    const double peerMs =
                        static_cast<double>(events[i].frame - events[i - 1].frame) * 1000.0 /
                        kJackRate;
                    errors.push_back(std::fabs(peerMs - sentMs));
                }
            reportSpread(Figure::midi_spacing_error, errors);
            reportPercentile(Figure::midi_spacing_error, errors, 90, Part::p90);
            midi->midiOutClose(handle);
        }
    }
    report(Figure::midi_spacing_server_xruns, serverMessages(jack.log()));
}

} // namespace velmor::bench
