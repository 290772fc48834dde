// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Long runs of the accompaniment at its fastest steps: memory, descriptors and threads stay
// level, and the drift without a chord never leaves the valid MIDI notes.
//
// VELMOR_SOAK_SECONDS sets the length of the level run (60 unless set; soak.sh runs 600),
// VELMOR_DRIFT_TICKS the number of notes of the drift (40000 unless set).
#include "takes/Take.h"
#include "tests/support/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Growth of the resident set allowed between the end of the warm-up and the end of the run.
constexpr long kRssGrowthLimitKb = 1024;

// The accompaniment of the first style over C at 1 ms steps, started; heard at the peer, or
// played by the built-in synthesizer once it is up.
void startFastAccompaniment(RunningVelmor& velmor, const std::vector<std::string>& setup) {
    for (const std::string& control : setup)
        ASSERT_TRUE(velmor.click(control)) << control;
    ASSERT_TRUE(setOneMillisecondSteps(velmor));
    ASSERT_TRUE(velmor.click("cmdMelodyStart"));
    if (!velmor.dump()) {
        ASSERT_TRUE(waitUntil([&] { return !synthClients(velmor.jack()).empty(); }, 30s))
            << "the built-in synthesizer did not come up\n"
            << velmor.errorOutput();
        return;
    }
    ASSERT_TRUE(velmor.dump()->waitForEvents(100, 20s)) << "the accompaniment does not play";
    EXPECT_LT(medianSpacingMs(velmor.dump()->events(), velmor.jack().sampleRate()), 20.0)
        << "not at 1 ms steps";
}

void stopAndExit(RunningVelmor& velmor) {
    ASSERT_TRUE(velmor.click("cmdMelodyEnd"));
    const ExitRun exit = exitAndTime(velmor, 30s);
    ASSERT_TRUE(exit.box) << "no closing box";
    ASSERT_TRUE(exit.status) << "the program did not end";
    EXPECT_EQ(*exit.status, 0) << velmor.errorOutput();
}

void print(const char* when, double seconds, const ProcessLevels& s) {
    std::printf("soak: %-6s t=%4.0f s  rss=%ld kB  fds=%d  threads=%d\n", when, seconds, s.rssKb,
                s.fds, s.threads);
    std::fflush(stdout);
}

// Where the notes go: jack_midi_dump, or the built-in synthesizer (a JACK server without a
// MIDI input), which gets a thousand notes a second and steals its voices all the while.
enum class Output { Peer, BuiltInSynth };

// The program without sanitizers, whose resident set is its own, for VELMOR_SOAK_SECONDS.
void runLevel(Output output) {
    const bool synth = output == Output::BuiltInSynth;
    const long seconds = std::max(20L, envNumber("VELMOR_SOAK_SECONDS", 60));
    const auto warmUp = std::chrono::seconds(std::min(30L, seconds / 2));
    RunningVelmor::Launch launch;
    launch.command = {VELMOR_PLAIN_BINARY};
    launch.withPeer = !synth;
    RunningVelmor velmor(launch);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_NO_FATAL_FAILURE(startFastAccompaniment(velmor, {"optC", "optPerformance(0)"}));

    const auto start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::this_thread::sleep_until(start + warmUp);
    const pid_t pid = velmor.process().pid();
    const auto first = levelsOf(pid);
    ASSERT_TRUE(first) << "no /proc entry for the program";
    print("warm", elapsed(), *first);

    ProcessLevels last = *first;
    long peakKb = first->rssKb;
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_until(std::min(end, Clock::now() + 60s));
        ASSERT_TRUE(velmor.process().running()) << velmor.errorOutput();
        const auto sample = levelsOf(pid);
        ASSERT_TRUE(sample);
        last = *sample;
        peakKb = std::max(peakKb, last.rssKb);
        EXPECT_EQ(last.fds, first->fds) << "open descriptors at " << elapsed() << " s";
        EXPECT_EQ(last.threads, first->threads) << "threads at " << elapsed() << " s";
        print(Clock::now() < end ? "sample" : "end", elapsed(), last);
    }
    const std::vector<MidiEvent> events =
        synth ? std::vector<MidiEvent>{} : velmor.dump()->events();
    if (synth) {
        EXPECT_FALSE(synthClients(velmor.jack()).empty()) << "the synthesizer left the server";
    }
    ASSERT_NO_FATAL_FAILURE(stopAndExit(velmor));

    const std::size_t notes = noteOns(events, 1).size();
    const double run = std::chrono::duration<double>(std::chrono::seconds(seconds)).count();
    const std::string heard =
        synth ? "played by the built-in synthesizer" : std::to_string(notes) + " notes at the peer";
    std::printf("soak: %.0f s %s; rss %+ld kB after the warm-up (peak %ld kB); fds %d -> %d; "
                "threads %d -> %d\n",
                run, heard.c_str(), last.rssKb - first->rssKb, peakKb, first->fds, last.fds,
                first->threads, last.threads);
    ::testing::Test::RecordProperty("rss_growth_kb", static_cast<int>(last.rssKb - first->rssKb));
    ::testing::Test::RecordProperty("notes", static_cast<int>(notes));
    // The take keeps every note played, one TakeEvent each, at most one a millisecond: that
    // growth is the take's, not a leak.
    const auto keptKb = static_cast<long>((seconds - warmUp.count()) * 1000 *
                                          static_cast<long>(sizeof(TakeEvent)) / 1024);
    EXPECT_LT(last.rssKb - first->rssKb, kRssGrowthLimitKb + keptKb);
    EXPECT_EQ(last.fds, first->fds);
    EXPECT_EQ(last.threads, first->threads);
    if (!synth) {
        EXPECT_GT(notes, static_cast<std::size_t>(seconds) * 100) << "the accompaniment stalled";
        EXPECT_TRUE(std::all_of(events.begin(), events.end(),
                                [](const MidiEvent& event) { return isNoteOn(event.bytes, 1); }));
    }
}

TEST(LongRun, MemoryDescriptorsAndThreadsStayLevelAtOneMillisecondSteps) {
    runLevel(Output::Peer);
}

TEST(LongRun, MemoryDescriptorsAndThreadsStayLevelWithTheBuiltInSynthesizer) {
    runLevel(Output::BuiltInSynth);
}

// Without a chord, Flat moves the tones a semitone down at every tick. After 40,000 ticks a
// 16-bit tone would long have wrapped; every note sent must still be a valid note-on.
TEST(LongRun, TheDriftWithoutAChordSendsOnlyValidNotes) {
    const auto ticks =
        static_cast<std::size_t>(std::max(1000L, envNumber("VELMOR_DRIFT_TICKS", 40000)));
    RunningVelmor velmor;
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_NO_FATAL_FAILURE(startFastAccompaniment(velmor, {"optPerformance(0)", "optFlat"}));
    const auto start = Clock::now();
    // Each tick plays one note: the count at the peer is the count of ticks.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (noteOns(velmor.dump()->events(), 1).size() >= ticks)
                return true;
            std::this_thread::sleep_for(1s);
            return false;
        },
        std::chrono::milliseconds(ticks * 10) + 60s))
        << noteOns(velmor.dump()->events(), 1).size() << " notes";
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(velmor.process().running()) << velmor.errorOutput();
    ASSERT_NO_FATAL_FAILURE(stopAndExit(velmor));

    // After the exit: the notes, then the reset's control changes.
    const std::vector<MidiEvent> events = velmor.dump()->events();
    std::size_t notes = 0;
    int previous = 128;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiEvent& event = events[i];
        if (event.bytes.size() == 3 && (event.bytes[0] & 0xF0) == 0xB0)
            continue;
        ASSERT_TRUE(isNoteOn(event.bytes, 1)) << "event " << i;
        ASSERT_LT(event.bytes[1], 0x80) << "event " << i;
        ASSERT_EQ(event.bytes[2], 0x7F) << "event " << i;
        // The drift only goes down; a wrap-around would jump up.
        ASSERT_LE(event.bytes[1], previous) << "note " << notes << " rose";
        previous = event.bytes[1];
        ++notes;
    }
    std::printf("drift: %zu notes in %.0f s, the last one note %d\n", notes, seconds, previous);
    EXPECT_GE(notes, ticks);
}

} // namespace
} // namespace velmor::test
