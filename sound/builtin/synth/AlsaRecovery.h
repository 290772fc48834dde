// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <alsa/asoundlib.h>

#include <cerrno>

namespace velmor::synth {

// What recovering a playback stream asks of it: alsa-lib's calls on the real device, a
// stand-in in the tests.
class PcmControl {
public:
    virtual int resume() = 0;            // snd_pcm_resume
    virtual int prepare() = 0;           // snd_pcm_prepare
    virtual snd_pcm_state_t state() = 0; // snd_pcm_state
    // Between two tries of a resume that the device is not ready for (-EAGAIN): waits a
    // moment; false, at once, when the output is stopping meanwhile.
    virtual bool pauseBeforeRetry() = 0;

protected:
    ~PcmControl() = default;
};

enum class Recovery {
    playing,    // resumed or prepared: writing goes on
    stopped,    // the output was stopped while waiting for the device
    gone,       // the device went away (unplugged, its driver unbound)
    notResumed, // after a suspend, neither resumed nor prepared again
    failed,     // another error, or an underrun that does not prepare again
};

struct Recovered {
    Recovery outcome;
    bool underrun; // one more underrun to count
};

// Tries of a resume the device answers -EAGAIN to: with the output's pause of 10 ms between
// two, some 3 s for a device that comes back slowly from a suspend, then it is prepared.
constexpr int kResumeTries = 300;
// Looks at the state of a stream whose error names no cause, a pause apart: a device that
// goes away wakes a waiting plugin (dmix) a moment before its stream shows it, some 10 ms
// under emulation.
constexpr int kStateLooks = 10;

// alsa-lib's rule (snd_pcm_recover) with a bounded wait that the output's stop ends: after
// an interruption (-EINTR) it goes on; after a suspend (-ESTRPIPE) the stream is resumed, and
// prepared only when it does not resume (a resumed stream runs, and the kernel refuses to prepare a
// running one); after an underrun
// (-EPIPE) it is prepared. Any other error (a wait's -EIO, -EBADFD) is read from the stream's
// state, which may take a moment to show the cause.
// The error a stream's state stands for; 0 for a state without a fault.
inline int faultOf(snd_pcm_state_t state) {
    switch (state) {
    case SND_PCM_STATE_XRUN:
        return -EPIPE;
    case SND_PCM_STATE_SUSPENDED:
        return -ESTRPIPE;
    case SND_PCM_STATE_DISCONNECTED:
        return -ENODEV;
    default:
        return 0;
    }
}

inline Recovered recoverPcm(PcmControl& pcm, int error) {
    // A signal cut a wait or a write short: alsa-lib's rule is to go on.
    if (error == -EINTR)
        return {Recovery::playing, false};
    if (error != -EPIPE && error != -ESTRPIPE && error != -ENODEV) {
        for (int look = 1; (error = faultOf(pcm.state())) == 0; ++look) {
            if (look == kStateLooks)
                return {Recovery::failed, false};
            if (!pcm.pauseBeforeRetry())
                return {Recovery::stopped, false};
        }
    }
    if (error == -ENODEV)
        return {Recovery::gone, false};
    if (error == -ESTRPIPE) {
        int resumed = pcm.resume();
        for (int tries = 1; resumed == -EAGAIN && tries < kResumeTries; ++tries) {
            if (!pcm.pauseBeforeRetry())
                return {Recovery::stopped, false};
            resumed = pcm.resume();
        }
        if (resumed == 0)
            return {Recovery::playing, false};
    }
    const bool underrun = error == -EPIPE;
    const int prepared = pcm.prepare();
    if (prepared == 0)
        return {Recovery::playing, underrun};
    if (prepared == -ENODEV || pcm.state() == SND_PCM_STATE_DISCONNECTED)
        return {Recovery::gone, underrun};
    return {underrun ? Recovery::failed : Recovery::notResumed, underrun};
}

} // namespace velmor::synth
