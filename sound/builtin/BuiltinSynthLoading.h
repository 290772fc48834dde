// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace velmor {

// The built-in synthesizer's loading, as a short list of phases, the events that move it on, and
// one pure function from (phase, event) to (phase, action). BuiltinSynth.cpp feeds it the events
// under the output's mutex and carries the actions out.
enum class LoadPhase {
    Waiting, // nothing loaded yet, nor asked for
    Loading, // the module loads, and the synthesizer starts, on a thread of its own
    Ready,   // the synthesizer plays what is sent
    Failed,  // it did not start: what is sent is lost
    Closed,  // the output is closed; a loading still under way closes what it makes
};

enum class LoadEvent {
    Start,  // the window has shown its first frame (startLoading)
    Send,   // a message is sent
    Loaded, // the loading thread made the synthesizer
    Failed, // the loading thread could not
    Close,  // the output is closed
};

enum class LoadAction {
    None,
    Begin,        // start the loading thread
    BeginAndKeep, // start it, and keep the message for when the synthesizer is ready
    Keep,         // keep the message for when the synthesizer is ready
    Play,         // hand the message to the synthesizer
    Replay,       // the synthesizer is ready: play what was kept of the last second
    Fail,         // forget what was kept, and tell why the synthesizer did not start
    Abandon,      // the output closed while loading: close the synthesizer just made
    Close,        // close the synthesizer if one was made, and say what was dropped
};

struct LoadStep {
    LoadPhase phase;
    LoadAction action;
    bool operator==(const LoadStep&) const = default;
};

constexpr LoadStep loadStep(LoadPhase phase, LoadEvent event) {
    if (event == LoadEvent::Close)
        return {LoadPhase::Closed, LoadAction::Close};
    switch (phase) {
    case LoadPhase::Waiting:
        // The first message sent does not wait for the window.
        if (event == LoadEvent::Start)
            return {LoadPhase::Loading, LoadAction::Begin};
        if (event == LoadEvent::Send)
            return {LoadPhase::Loading, LoadAction::BeginAndKeep};
        break;
    case LoadPhase::Loading:
        if (event == LoadEvent::Send)
            return {LoadPhase::Loading, LoadAction::Keep};
        if (event == LoadEvent::Loaded)
            return {LoadPhase::Ready, LoadAction::Replay};
        if (event == LoadEvent::Failed)
            return {LoadPhase::Failed, LoadAction::Fail};
        break;
    case LoadPhase::Ready:
        if (event == LoadEvent::Send)
            return {LoadPhase::Ready, LoadAction::Play};
        break;
    case LoadPhase::Failed:
        break;
    case LoadPhase::Closed:
        // A failure after the close is told to no one.
        if (event == LoadEvent::Loaded)
            return {LoadPhase::Closed, LoadAction::Abandon};
        break;
    }
    return {phase, LoadAction::None};
}

} // namespace velmor
