// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "tests/support/ProcStats.h"
#include "tests/support/ProgramRun.h"

#include <cmath>
#include <string>
#include <vector>

namespace velmor::bench {

void stepFigures(const ProgramRun& run, const HeardNotes& peerNotes) {
    const ProgramLog& log = run.log;
    const auto& heard = peerNotes.heard;
    const auto& heardOf = peerNotes.heardOf;
    // Step error: each gap between two note-ons against the period the tick before it asked.
    for (const Tempo& tempo : tempos) {
        const auto [first, last] = notesIn(log, tempo.name);
        std::vector<double> handover;
        std::vector<double> peer;
        std::vector<double> peerMinusHandover; // what JACK and the backend add to a gap
        for (std::size_t i = first; i + 1 < last; ++i) {
            const int period = log.notes[i].period;
            if (period <= 0)
                continue;
            const double gapMs = static_cast<double>(log.notes[i + 1].ns - log.notes[i].ns) / 1e6;
            handover.push_back(std::fabs(gapMs - period));
            if (heardOf[i] && heardOf[i + 1]) {
                const double peerGapMs =
                    static_cast<double>(heard[*heardOf[i + 1]].frame - heard[*heardOf[i]].frame) *
                    1000.0 / kJackRate;
                peer.push_back(std::fabs(peerGapMs - period));
                peerMinusHandover.push_back(std::fabs(peerGapMs - gapMs));
            }
        }
        reportSpread(tempo.handover, handover);
        if (!peer.empty()) {
            reportSpread(tempo.peer, peer);
            reportPercentile(tempo.peerGap, peerMinusHandover, 99);
        }
    }
}

} // namespace velmor::bench
