// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/ProgramRun.h"

#include <string>

namespace velmor::bench {

using test::MidiEvent;

HeardNotes peerFigures(const ProgramRun& run, const JackClock& clock) {
    const ProgramLog& log = run.log;
    // What the peer heard: jack_midi_dump, the program's own choice, says which notes arrived;
    // the clock, a second receiver on the same output port, says at which server frame.
    std::vector<const MidiEvent*> dumped;
    for (const MidiEvent& event : run.events)
        if (isNoteOn(event))
            dumped.push_back(&event);
    report(Figure::peer_notes_missing,
           static_cast<double>(log.notes.size()) - static_cast<double>(dumped.size()));
    std::vector<JackClock::Event> heard;
    for (const JackClock::Event& event : clock.events())
        if (event.size == 3 && (event.bytes[0] & 0xF0) == 0x90)
            heard.push_back(event);
    if (dumped.size() == log.notes.size()) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < dumped.size(); ++i)
            differing += dumped[i]->bytes[1] != ((log.notes[i].message >> 8) & 0x7F) ? 1 : 0;
        report(Figure::peer_notes_differing_from_sent, static_cast<double>(differing));
    }
    if (heard.size() == dumped.size()) {
        // The dump's stamps (-a) add up the frames of the cycles it was run in; a cycle it was
        // run late in leaves them off the server's counter from then on.
        std::size_t disagree = 0;
        for (std::size_t h = 1; h < heard.size(); ++h)
            disagree +=
                heard[h].frame - heard[h - 1].frame != dumped[h]->frame - dumped[h - 1]->frame ? 1
                                                                                               : 0;
        report(Figure::peer_dump_stamp_gaps_off_server_frames, static_cast<double>(disagree));
    } else {
        progress("the peer heard " + std::to_string(dumped.size()) + " note-ons, the clock " +
                 std::to_string(heard.size()));
    }
    // JACK's clock (jack_get_time) runs on the monotonic clock, as steady_clock does here; a
    // drift between them would show between the start and the end of the run.
    report(Figure::jack_clock_minus_steady_clock_drift,
           static_cast<double>(JackClock::measureJackMinusSteadyNs() - clock.jackMinusSteadyNs()) /
               1000.0);
    // When the server's sample clock reached that frame, on the steady clock.
    std::vector<std::optional<std::int64_t>> heardNs(heard.size());
    for (std::size_t h = 0; h < heard.size(); ++h)
        heardNs[h] = clock.frameToSteadyNs(heard[h].frame);

    // Sent and heard notes paired phase by phase: the notes heard between the phase's start
    // and shortly after its end, when they are as many as were sent, in the same order.
    // A note is heard one period after its hand-over, or a period later after a skipped
    // cycle; the harness leaves 200 ms, more than the tail, between phases.
    constexpr std::int64_t kPeerTailNs = 30000000;
    std::vector<std::optional<std::size_t>> heardOf(log.notes.size());
    for (const auto& [phase, span] : log.phases) {
        const auto [first, last] = notesIn(log, phase);
        std::vector<std::size_t> inPhase;
        for (std::size_t h = 0; h < heard.size(); ++h)
            if (heardNs[h] && *heardNs[h] >= span.first && *heardNs[h] <= span.second + kPeerTailNs)
                inPhase.push_back(h);
        bool same = inPhase.size() == last - first;
        for (std::size_t i = 0; same && i < inPhase.size(); ++i)
            same = heard[inPhase[i]].bytes[1] == ((log.notes[first + i].message >> 8) & 0x7F);
        if (!same) {
            progress("phase " + phase + ": " + std::to_string(inPhase.size()) +
                     " note-ons heard of " + std::to_string(last - first) +
                     " sent, or other notes; no peer figures for it");
            continue;
        }
        for (std::size_t i = 0; i < inPhase.size(); ++i)
            heardOf[first + i] = inPhase[i];
    }

    // Cycles the server skipped while the program ran: the clock was not run in them either.
    {
        const auto cycles = clock.cycles();
        const std::int64_t jackNs = clock.jackMinusSteadyNs();
        const auto begin = log.notes.front().ns + jackNs;
        const auto end = log.notes.back().ns + jackNs;
        std::uint64_t skipped = 0;
        for (std::size_t i = 1; i < cycles.size(); ++i) {
            const auto at = static_cast<std::int64_t>(cycles[i].usecs) * 1000;
            if (at > begin && at < end)
                skipped += (cycles[i].frame - cycles[i - 1].frame) / kJackPeriod - 1;
        }
        report(Figure::jack_cycles_skipped_while_playing, static_cast<double>(skipped));
        report(Figure::jack_xruns_whole_run, static_cast<double>(clock.xruns()));
    }

    return {std::move(heard), std::move(heardNs), std::move(heardOf)};
}

} // namespace velmor::bench
