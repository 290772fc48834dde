// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The MIDI server or the peer goes away while the accompaniment plays, or the JACK server
// that the built-in synthesizer plays on: the program keeps running and answering, loses its
// notes, and still shuts down to its end.
#include "tests/support/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

// Server and Peer: a JACK server with jack_midi_dump as the peer. SynthServer: a JACK server
// without a MIDI input, on which the built-in synthesizer plays. Stopped...: the server stops
// answering (SIGSTOP) instead of going.
enum class Loss { Server, Peer, SynthServer, StoppedServer, StoppedSynthServer };

struct FaultCase {
    Loss loss;
    int stepMs; // 1: the fastest steps; 199: the first style's preset
};

std::string caseName(const FaultCase& c) {
    const char* names[] = {"Server", "Peer", "SynthServer", "StoppedServer", "StoppedSynthServer"};
    return std::string(names[static_cast<int>(c.loss)]) + "At" + std::to_string(c.stepMs) + "ms";
}
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << caseName(c);
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, TheProgramOutlivesTheLossAndStillShutsDown) {
    const FaultCase c = GetParam();
    const bool synth = c.loss == Loss::SynthServer || c.loss == Loss::StoppedSynthServer;
    const bool stopped = c.loss == Loss::StoppedServer || c.loss == Loss::StoppedSynthServer;
    RunningVelmor velmor(/*withPeer=*/!synth);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(velmor.click("optC"));
    ASSERT_TRUE(velmor.click("optPerformance(0)"));
    if (c.stepMs == 1) {
        ASSERT_TRUE(setOneMillisecondSteps(velmor));
    }
    ASSERT_TRUE(velmor.click("cmdMelodyStart"));

    // The accompaniment runs at the tempo chosen: 1 ms steps and 199 ms steps are told
    // apart at the peer by a factor of about a hundred. The synthesizer is heard in
    // tests/sound; here it is enough that it is up and has been sent notes for a while.
    double spacing = 0;
    if (synth) {
        ASSERT_TRUE(waitUntil([&] { return !synthClients(velmor.jack()).empty(); }, 30s))
            << "the built-in synthesizer did not come up\n"
            << velmor.errorOutput();
        std::this_thread::sleep_for(1s);
    } else {
        const std::size_t heard = c.stepMs == 1 ? 200 : 3;
        ASSERT_TRUE(velmor.dump()->waitForEvents(heard, 20s));
        spacing = medianSpacingMs(velmor.dump()->events(), velmor.jack().sampleRate());
        if (c.stepMs == 1) {
            EXPECT_LT(spacing, 20.0) << "not at 1 ms steps";
        } else {
            EXPECT_GT(spacing, 150.0) << "not at 199 ms steps";
        }
    }

    const std::string printedBefore = velmor.errorOutput();
    // A stopped server goes on at the end, also on a failure, so that its own stop can end it.
    struct GoesOn {
        JackServer* server = nullptr;
        ~GoesOn() {
            if (server)
                server->signal(SIGCONT);
        }
    } goesOn;
    if (c.loss == Loss::Peer) {
        velmor.dump()->kill(SIGKILL);
    } else if (stopped) {
        goesOn.server = &velmor.jack();
        velmor.jack().signal(SIGSTOP);
    } else {
        velmor.jack().kill(SIGKILL);
    }
    // The timer goes on sending into the void for a while.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(velmor.process().running()) << velmor.errorOutput();
    // No message box in the player's way.
    EXPECT_EQ(velmor.xdo().findWindows("VELMOR"), std::vector<WindowId>{velmor.window()});
    // A MIDI output loses its notes without a word. The synthesizer's loss is told in its
    // one line.
    const std::string lost = std::string("VELMOR lost its sound: the JACK server stopped") +
                             (stopped ? " answering" : "") +
                             "; it plays again by itself when a JACK server, PipeWire or ALSA's "
                             "default device answers\n";
    const auto printedSince = [&] {
        const std::string printedAfter = velmor.errorOutput();
        return printedAfter.substr(std::min(printedBefore.size(), printedAfter.size()));
    };
    if (synth) {
        waitUntil([&] { return printedSince() == lost; }, 10s);
        EXPECT_EQ(printedSince(), lost);
    } else {
        EXPECT_EQ(printedSince(), "");
    }

    const auto repaint = clickUntilRepainted(velmor, "optSharp", 10s);
    ASSERT_TRUE(repaint) << "the window no longer answers a click";

    const ExitRun exit = exitAndTime(velmor, 10s);
    ASSERT_TRUE(exit.clicked);
    ASSERT_TRUE(exit.box) << "no closing box\n" << velmor.errorOutput();
    ASSERT_TRUE(exit.status) << "the program did not end after the closing box";
    EXPECT_EQ(*exit.status, 0) << velmor.errorOutput();
    const std::string step = synth ? "not measured" : std::to_string(spacing) + " ms";
    std::printf("%s: median step %s; after the loss, click to repaint %.0f ms; E X I T to "
                "closing box %.0f ms, to exit %.0f ms\n",
                caseName(c).c_str(), step.c_str(), repaint->count(), exit.box->count(),
                exit.exit->count());
    RecordProperty("exit_to_box_ms", static_cast<int>(exit.box->count()));
    RecordProperty("exit_to_end_ms", static_cast<int>(exit.exit->count()));
}

INSTANTIATE_TEST_SUITE_P(Loss, Faults,
                         ::testing::Values(FaultCase{Loss::Server, 1}, FaultCase{Loss::Server, 199},
                                           FaultCase{Loss::Peer, 1}, FaultCase{Loss::Peer, 199},
                                           FaultCase{Loss::SynthServer, 1},
                                           FaultCase{Loss::SynthServer, 199},
                                           FaultCase{Loss::StoppedServer, 1},
                                           FaultCase{Loss::StoppedServer, 199},
                                           FaultCase{Loss::StoppedSynthServer, 1}),
                         [](const auto& info) { return caseName(info.param); });

} // namespace
} // namespace velmor::test
