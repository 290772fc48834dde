// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// How the plain-ALSA output gets back to playing after a suspend or an underrun, and when it
// gives the device up, on a stand-in stream that answers as the kernel and alsa-lib do.
#include "sound/builtin/synth/AlsaRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmor::synth {
namespace {

// Answers resume() from `resumes` and state() from `states` in turn (the last one for good),
// prepare() with `prepared`; logs the calls as "resume", "pause", "prepare", "state". The
// output stops at the pause numbered `stopAtPause` (from 1; 0 never).
class StandIn final : public PcmControl {
public:
    std::vector<int> resumes{0};
    int prepared = 0;
    std::vector<snd_pcm_state_t> states{SND_PCM_STATE_RUNNING};
    int stopAtPause = 0;
    std::vector<std::string> log;

    int resume() override {
        log.emplace_back("resume");
        return resumes[std::min(resumed_++, resumes.size() - 1)];
    }
    int prepare() override {
        log.emplace_back("prepare");
        return prepared;
    }
    snd_pcm_state_t state() override {
        log.emplace_back("state");
        return states[std::min(looked_++, states.size() - 1)];
    }
    bool pauseBeforeRetry() override {
        log.emplace_back("pause");
        return ++pauses_ != stopAtPause;
    }

private:
    std::size_t resumed_ = 0;
    std::size_t looked_ = 0;
    int pauses_ = 0;
};

std::string joined(const std::vector<std::string>& words) {
    std::string all;
    for (const std::string& word : words)
        all += (all.empty() ? "" : " ") + word;
    return all;
}

struct Case {
    const char* name;
    int error;
    std::vector<int> resumes;
    int prepared;
    std::vector<snd_pcm_state_t> states;
    Recovery outcome;
    bool underrun;
    const char* calls;
};

TEST(AlsaRecovery, ResumesAfterASuspendPreparesOnlyWhenThatFailsAndGivesUpALostDevice) {
    constexpr auto running = SND_PCM_STATE_RUNNING;
    constexpr auto suspended = SND_PCM_STATE_SUSPENDED;
    constexpr auto xrun = SND_PCM_STATE_XRUN;
    constexpr auto gone = SND_PCM_STATE_DISCONNECTED;
    // clang-format off
    const Case cases[] = {
        // A resumed stream runs: preparing it as well is what the kernel refuses (-EBUSY).
        {"suspended, resumes", -ESTRPIPE, {0}, -EBUSY, {running},
         Recovery::playing, false, "resume"},
        {"suspended, resumes once the device is ready", -ESTRPIPE, {-EAGAIN, -EAGAIN, 0}, -EBUSY,
         {running}, Recovery::playing, false, "resume pause resume pause resume"},
        {"suspended, cannot resume (no support)", -ESTRPIPE, {-ENOSYS}, 0, {suspended},
         Recovery::playing, false, "resume prepare"},
        {"suspended, neither resumes nor prepares", -ESTRPIPE, {-EIO}, -EIO, {suspended},
         Recovery::notResumed, false, "resume prepare state"},
        {"suspended, gone meanwhile", -ESTRPIPE, {-ENODEV}, -ENODEV, {gone},
         Recovery::gone, false, "resume prepare"},
        {"underrun", -EPIPE, {0}, 0, {xrun},
         Recovery::playing, true, "prepare"},
        {"underrun, gone meanwhile", -EPIPE, {0}, -ENODEV, {gone},
         Recovery::gone, true, "prepare"},
        {"unplugged", -ENODEV, {0}, 0, {gone},
         Recovery::gone, false, ""},
        // A signal cut a wait or a write short: it goes on, the stream untouched.
        {"interrupted", -EINTR, {0}, 0, {running},
         Recovery::playing, false, ""},
        // A wait or a plugin may say only -EIO or -EBADFD: the state tells the cause.
        {"an error, unplugged", -EIO, {0}, 0, {gone},
         Recovery::gone, false, "state"},
        {"an error, underrun", -EBADFD, {0}, 0, {xrun},
         Recovery::playing, true, "state prepare"},
        {"an error, suspended", -EIO, {0}, 0, {suspended},
         Recovery::playing, false, "state resume"},
        // dmix wakes from its wait before the stream shows that the device went away.
        {"an error, unplugged a moment later", -EIO, {0}, 0, {running, running, gone},
         Recovery::gone, false, "state pause state pause state"},
        // Looked at kStateLooks times, a pause between two.
        {"an error that nothing explains", -EIO, {0}, 0, {running},
         Recovery::failed, false, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn pcm;
        pcm.resumes = c.resumes;
        pcm.prepared = c.prepared;
        pcm.states = c.states;
        const Recovered recovered = recoverPcm(pcm, c.error);
        EXPECT_EQ(recovered.outcome, c.outcome);
        EXPECT_EQ(recovered.underrun, c.underrun);
        if (c.calls)
            EXPECT_EQ(joined(pcm.log), c.calls);
        else
            EXPECT_EQ(pcm.log.size(), 2u * kStateLooks - 1);
    }
}

TEST(AlsaRecovery, AResumeThatIsNeverReadyIsBoundedAndTheOutputsStopEndsIt) {
    // Never ready: the stream is prepared after kResumeTries resumes.
    StandIn slow;
    slow.resumes = {-EAGAIN};
    EXPECT_EQ(recoverPcm(slow, -ESTRPIPE).outcome, Recovery::playing);
    EXPECT_EQ(std::count(slow.log.begin(), slow.log.end(), "resume"), kResumeTries);
    EXPECT_EQ(slow.log.back(), "prepare");

    // Stopped while waiting: nothing more is asked of the device.
    StandIn stopping;
    stopping.resumes = {-EAGAIN};
    stopping.stopAtPause = 3;
    EXPECT_EQ(recoverPcm(stopping, -ESTRPIPE).outcome, Recovery::stopped);
    EXPECT_EQ(joined(stopping.log), "resume pause resume pause resume pause");
}

} // namespace
} // namespace velmor::synth
