// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramRun.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::bench {

void keyFigures(const ProgramRun& run, const HeardNotes& peerNotes) {
    const ProgramLog& log = run.log;
    const auto& heardNs = peerNotes.heardNs;
    const auto& heardOf = peerNotes.heardOf;
    // Key to note-on: each note of a key phase against the last input event before it.
    struct Keys {
        const char* phase;
        char kind; // of input event
        Figure seen, toHandover, toPeer;
    };
    for (const auto& [phase, kind, seen, toHandover, toPeer] :
         {Keys{"clicks", 'B', Figure::key_click_x_events_seen, Figure::key_click_handover,
               Figure::key_click_peer},
          Keys{"typed", 'K', Figure::key_typed_x_events_seen, Figure::key_typed_handover,
               Figure::key_typed_peer}}) {
        const auto [first, last] = notesIn(log, phase);
        std::vector<double> handover;
        std::vector<double> peer;
        std::size_t input = 0; // the first input after the note
        std::int64_t previousNote = log.phases.at(phase).first;
        for (std::size_t i = first; i < last; ++i) {
            const std::int64_t noteNs = log.notes[i].ns;
            while (input < log.inputs.size() && log.inputs[input].ns <= noteNs)
                ++input;
            // The earliest input of the phase's kind since the note before this one: XInput 2
            // may bring one release twice (the pointer and its device), a moment apart.
            std::optional<std::int64_t> cause;
            for (std::size_t j = input; j > 0 && log.inputs[j - 1].ns >= previousNote; --j)
                if (log.inputs[j - 1].kind == kind)
                    cause = log.inputs[j - 1].ns;
            previousNote = noteNs;
            if (!cause)
                continue;
            handover.push_back(static_cast<double>(noteNs - *cause) / 1e6);
            if (heardOf[i] && heardNs[*heardOf[i]])
                peer.push_back(static_cast<double>(*heardNs[*heardOf[i]] - *cause) / 1e6);
        }
        const auto [begin, end] = log.phases.at(phase);
        report(seen, static_cast<double>(
                         std::count_if(log.inputs.begin(), log.inputs.end(), [&](const Input& in) {
                             return in.kind == kind && in.ns >= begin && in.ns <= end;
                         })));
        reportSpread(toHandover, handover, false);
        if (!peer.empty())
            reportSpread(toPeer, peer, false);
    }

    // Where a click's time goes: from the X event to Qt's mouse release at the key, and from
    // there to the hand-over, with or without a paint of the key in between.
    {
        const auto [first, last] = notesIn(log, "clicks");
        std::vector<double> toRelease;
        std::vector<double> releaseToNote;
        std::vector<double> paintToNote;
        std::size_t painted = 0;
        std::size_t counted = 0;
        std::int64_t previousNote = log.phases.at("clicks").first;
        for (std::size_t i = first; i < last; ++i) {
            const std::int64_t noteNs = log.notes[i].ns;
            const std::int64_t since = std::exchange(previousNote, noteNs);
            const auto release =
                std::find_if(log.keyEvents.rbegin(), log.keyEvents.rend(),
                             [&](const Input& k) { return k.kind == 'R' && k.ns <= noteNs; });
            const auto input =
                std::find_if(log.inputs.begin(), log.inputs.end(), [&](const Input& k) {
                    return k.kind == 'B' && k.ns >= since && k.ns <= noteNs;
                });
            if (release == log.keyEvents.rend() || input == log.inputs.end() ||
                release->ns < input->ns)
                continue;
            ++counted;
            toRelease.push_back(static_cast<double>(release->ns - input->ns) / 1e6);
            releaseToNote.push_back(static_cast<double>(noteNs - release->ns) / 1e6);
            const auto paint =
                std::find_if(log.keyEvents.rbegin(), log.keyEvents.rend(),
                             [&](const Input& k) { return k.kind == 'P' && k.ns <= noteNs; });
            if (paint != log.keyEvents.rend() && paint->ns >= release->ns) {
                ++painted;
                paintToNote.push_back(static_cast<double>(noteNs - paint->ns) / 1e6);
            }
        }
        // What is left of a click once the key's paint is out of the way: a floor for a fix.
        reportPercentile(Figure::key_click_x_event_to_qt_release_median, toRelease, 50);
        reportPercentile(Figure::key_click_x_event_to_qt_release_p99, toRelease, 99);
        reportPercentile(Figure::key_click_qt_release_to_handover_median, releaseToNote, 50);
        reportPercentile(Figure::key_click_qt_release_to_handover_p99, releaseToNote, 99);
        report(Figure::key_click_painted_before_handover,
               counted ? std::optional<double>(100.0 * painted / counted) : std::nullopt);
        reportPercentile(Figure::key_click_paint_start_to_handover_median, paintToNote, 50);
    }
}

} // namespace velmor::bench
