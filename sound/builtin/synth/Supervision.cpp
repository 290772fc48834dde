// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/Supervision.h"

#include <algorithm>
#include <utility>

namespace velmor::synth {

namespace {

// An output stalls after its floor without a cycle, or after this many of the longest pauses it
// has had while playing, whichever is longer, but at most kMaxStall more.
constexpr int kGapsToStall = 4;
constexpr auto kMaxStall = std::chrono::milliseconds(1500);
// How long an output may take to its first cycle before it counts as never started.
constexpr auto kFirstCycleBound = std::chrono::milliseconds(2000);
// A failed move up waits at most this many times Watch::climbRetry before the next.
constexpr int kMaxClimbWaits = 16;

} // namespace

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

Clock::duration stallBound(Phase phase, Clock::duration longestGap, Clock::duration floor) {
    const Clock::duration bound =
        std::clamp<Clock::duration>(kGapsToStall * longestGap, floor, kMaxStall + floor);
    // A first cycle may take longer on a loaded machine: the server adds the client.
    if (phase == Phase::Starting)
        return std::max<Clock::duration>(bound, kFirstCycleBound);
    return bound;
}

Supervisor::Supervisor(std::vector<bool> servers, Watch watch)
    : servers_(std::move(servers)), watch_(watch), awaited_(servers_.size()),
      notBefore_(servers_.size()), climbWait_(servers_.size(), watch.climbRetry) {}

bool Supervisor::triesAtOpen(std::size_t index) const {
    return awaited_ == servers_.size() || servers_[index];
}

void Supervisor::failedAtOpen(std::size_t index, bool expected) {
    if (awaited_ == servers_.size() && servers_[index] && expected)
        awaited_ = index;
}

void Supervisor::opened(bool installed, Clock::time_point now) {
    phase_ = installed ? Phase::Starting : Phase::Lost;
    toldLost_ = !installed;
    if (awaited_ != servers_.size())
        serversOnlyUntil_ = now + watch_.serverGrace;
}

bool Supervisor::asksAbove(const Look& look) const {
    return phase_ == Phase::Playing && look.alive && !look.stalled;
}

Search Supervisor::climbSearch(std::size_t playing) const {
    return {true, servers_.size(), playing};
}

Plan Supervisor::look(Look look, std::size_t playing, std::size_t above, Clock::time_point now) {
    look.phase = phase_;
    look.toldLost = toldLost_;
    look.higher = above < servers_.size();
    const Step step = decide(look);
    phase_ = step.phase;
    if (step.say == Say::Lost || step.say == Say::Stalled)
        toldLost_ = true;
    else if (step.say == Say::Held)
        toldLost_ = false;
    // A server lost, or stalled: see Watch::serverGrace.
    const bool serverLost =
        step.action == Action::Drop || (step.action == Action::Hold && step.say == Say::Stalled);
    if (serverLost && servers_[playing])
        serversOnlyUntil_ = now + watch_.serverGrace;
    // While a stalled output is held, its own server is not asked again: it answers by cycling.
    const std::size_t skip = step.action == Action::Hold ? playing : servers_.size();
    return {step, above, {now < serversOnlyUntil_, skip, servers_.size()}};
}

std::size_t Supervisor::nextToTry(const Search& search, std::size_t from,
                                  Clock::time_point now) const {
    for (std::size_t index = from; index < search.below && index < servers_.size(); ++index) {
        if (index == search.skip || (search.serversOnly && !servers_[index]))
            continue;
        if (now >= notBefore_[index])
            return index;
    }
    return servers_.size();
}

void Supervisor::tried(std::size_t index, bool started, Clock::time_point now) {
    // Without a presence check, looking for it again means opening it: at a modest rate.
    if (!started || !servers_[index])
        notBefore_[index] = now + watch_.retry;
}

void Supervisor::climbed(const Plan& plan, bool started, Clock::time_point now) {
    std::chrono::milliseconds& wait = climbWait_[plan.climbTo];
    if (started) {
        wait = watch_.climbRetry;
        return;
    }
    notBefore_[plan.climbTo] = now + wait;
    wait = std::min(wait * 2, watch_.climbRetry * kMaxClimbWaits);
}

Back Supervisor::installed(std::size_t index, std::size_t playing) {
    phase_ = Phase::Starting;
    if (toldLost_)
        return Back::Again;
    return index != playing ? Back::Now : Back::Quiet;
}

Say Supervisor::noneFound(const Plan& plan) {
    if (plan.step.action != Action::Climb)
        return Say::Nothing;
    // Nothing else plays: the move up lost the sound.
    phase_ = Phase::Lost;
    toldLost_ = true;
    return Say::MoveFailed;
}

} // namespace velmor::synth
