// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Supervision.h"

namespace velmor::synth {

Step decide(const Look& look) {
    // A loss is told once, when the sound goes from heard to not heard; the return once, at
    // the first cycle of the output that brings it back.
    const Say lost = look.toldLost ? Say::Nothing : Say::Lost;
    switch (look.phase) {
    case Phase::Lost:
        return {Phase::Lost, Action::Search};
    case Phase::Starting:
        // Gone, or never cycling, before its first cycle: it never played.
        if (!look.alive || (look.stalled && !look.cycled))
            return {Phase::Lost, Action::Drop, lost};
        if (look.cycled)
            return {Phase::Playing, Action::Wait, Say::Held};
        return {Phase::Starting, Action::Wait};
    case Phase::Playing:
        if (!look.alive)
            return {Phase::Lost, Action::Drop, Say::Lost};
        if (look.stalled)
            return {Phase::Stalled, Action::Hold, Say::Stalled};
        if (look.higher)
            return {Phase::Playing, Action::Climb};
        return {Phase::Playing, Action::Wait};
    case Phase::Stalled:
        if (!look.alive)
            return {Phase::Lost, Action::Drop};
        if (look.cycled)
            return {Phase::Playing, Action::Wait, Say::Held};
        return {Phase::Stalled, Action::Hold};
    }
    return {Phase::Lost, Action::Search};
}

} // namespace velmor::synth
