// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The synthesizer's supervisor on outputs of the test's own, whose server goes and comes back
// at the test's word and whose audio callback runs when the test renders a block: what is
// told, what is opened, which renderer plays on, what is dropped.
#include "sound/builtin/synth/Renderer.h"
#include "sound/builtin/synth/Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmor::synth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// Fast, so that the tests take little time; the order of events is what they look at.
constexpr Watch kWatch{5ms, 20ms};

// A sound server the test starts and stops, and what the synthesizer did with it.
struct FakeServer {
    std::mutex mutex;
    std::condition_variable changed;
    bool up = true;
    double rate = 48000;
    bool openBlocks = false;   // open() waits until this is false again
    bool refuses = false;      // up (its socket answers) but open() fails
    bool expected = false;     // its socket is there while it is down (a session's server)
    bool counts = false;       // its outputs count their cycles (Output::cycles), as real ones do
    bool diesUnplayed = false; // an output started goes before its first cycle
    int opens = 0;
    std::vector<std::chrono::steady_clock::time_point> openTimes; // when each open began
    // How often the supervisor looked: presence checks asked, and the playing output's alive().
    // A test waits for looks, not for a time, before it says nothing happened meanwhile.
    int looks = 0;
    // With several outputs: where each output's starts and stops are written, in order.
    std::string name = "Fake";
    std::vector<std::string>* events = nullptr;
    std::mutex* eventsMutex = nullptr; // the outputs' servers share `events`
    void note(const std::string& event) {
        if (!events)
            return;
        const std::lock_guard lock(*eventsMutex);
        events->push_back(event + " " + name);
    }
    std::vector<std::string> lines; // told by the notice
    // For each output started, what its renderer had been sent before: a renderer kept from
    // the output before has counted its messages, a new one has none.
    std::vector<std::uint64_t> starts;
    class FakeOutput* live = nullptr;

    template <class Predicate> bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return predicate(); });
    }
    // Waits until the supervisor has looked `more` times from now.
    bool waitForLooks(int more) {
        std::unique_lock lock(mutex);
        const int target = looks + more;
        return changed.wait_for(lock, 10s, [&] { return looks >= target; });
    }
    void looked() {
        {
            const std::lock_guard lock(mutex);
            ++looks;
        }
        changed.notify_all();
    }
    void set(const auto& change) {
        {
            const std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

class FakeOutput final : public Output {
public:
    FakeOutput(FakeServer& server, double rate) : server_(server), rate_(rate) {}
    ~FakeOutput() override {
        server_.set([&] {
            if (server_.live == this)
                server_.live = nullptr;
        });
    }

    double sampleRate() const override { return rate_; }
    bool start(Renderer& renderer, std::string&) override {
        renderer_ = &renderer;
        server_.set([&] {
            server_.starts.push_back(renderer.sent());
            server_.live = this;
            server_.note("start");
        });
        return true;
    }
    bool alive() const override {
        server_.looked();
        const std::lock_guard lock(server_.mutex);
        return server_.up && !stopped_ && !(server_.diesUnplayed && cycles_ == 0);
    }
    std::optional<std::uint64_t> cycles() const override {
        if (!server_.counts)
            return std::nullopt;
        return cycles_.load();
    }
    std::string lostReason() const override { return "the fake server stopped"; }
    bool stop() override {
        server_.set([&] {
            if (!stopped_)
                server_.note("stop");
        });
        stopped_ = true;
        return true;
    }
    std::string describe() const override { return "fake " + std::to_string(int(rate_)) + " Hz"; }
    std::uint64_t underruns() const override { return 0; }

    // The audio callback, on the test's thread: renders a block; the messages it played. A
    // note sent before `lateBefore` is late.
    std::vector<SynthEvent>
    render(std::int64_t lateBefore = std::numeric_limits<std::int64_t>::min()) {
        std::vector<float> left(256), right(256);
        std::vector<SynthEvent> played;
        renderer_->render(
            256, left.data(), right.data(), 1,
            [&](const SynthEvent& event, std::uint32_t notBefore) {
                played.push_back(event);
                return JackEventPlacement{true, notBefore};
            },
            lateBefore);
        renderer_->handedOver();
        cycles_.fetch_add(1);
        return played;
    }

private:
    FakeServer& server_;
    double rate_;
    Renderer* renderer_ = nullptr;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> cycles_{0};
};

// An output kind on `server`; with a presence check (the server's socket) or without.
OutputChoice fakeChoice(FakeServer& server, bool presenceCheck) {
    OutputChoice choice;
    choice.name = server.name;
    choice.lost = "the fake server went";
    choice.open = [&server](std::string& why) -> std::unique_ptr<Output> {
        std::unique_lock lock(server.mutex);
        ++server.opens;
        server.openTimes.push_back(std::chrono::steady_clock::now());
        server.changed.notify_all();
        server.changed.wait(lock, [&] { return !server.openBlocks; });
        if (!server.up || server.refuses) {
            why = server.up ? "the fake server refuses" : "no fake server";
            return nullptr;
        }
        return std::make_unique<FakeOutput>(server, server.rate);
    };
    if (presenceCheck) {
        choice.present = [&server] {
            server.looked();
            const std::lock_guard lock(server.mutex);
            return server.up;
        };
        choice.expected = [&server] {
            const std::lock_guard lock(server.mutex);
            return server.expected;
        };
    }
    return choice;
}

std::vector<OutputChoice> fakeOutputs(FakeServer& server, bool presenceCheck) {
    return {fakeChoice(server, presenceCheck)};
}

Notice noticeOf(FakeServer& server) {
    return {[](void* context, const char* line) {
                auto& to = *static_cast<FakeServer*>(context);
                to.set([&] { to.lines.push_back(line); });
            },
            &server};
}

std::unique_ptr<Synth> openOn(FakeServer& server, bool presenceCheck = true) {
    std::string why;
    auto synth =
        Synth::open(kSoundfont, noticeOf(server), why, fakeOutputs(server, presenceCheck), kWatch);
    EXPECT_TRUE(synth) << why;
    return synth;
}

constexpr std::uint8_t kNoteOn[] = {0x90, 69, 100};
constexpr std::uint8_t kNoteOff[] = {0x80, 69, 0};
const std::string kLost = "VELMOR lost its sound: the fake server stopped; it plays again by "
                          "itself when a JACK server, PipeWire or ALSA's default device answers";
const std::string kBack = "VELMOR plays again through Fake (48000 Hz)";

// The server going under queued notes and coming back: one line each way however many times
// the supervisor looked meanwhile, the same renderer on, and nothing from before or from
// the time away played on the new output.
TEST(Supervisor, TellsTheLossAndTheReturnOnceAndPlaysNothingFromBefore) {
    FakeServer server;
    auto synth = openOn(server);
    ASSERT_TRUE(synth);
    ASSERT_TRUE(synth->playing());
    FakeOutput* first = server.live;
    synth->send(kNoteOn, sizeof kNoteOn);
    ASSERT_EQ(first->render().size(), 1u);
    synth->send(kNoteOff, sizeof kNoteOff); // queued, never rendered on this output

    server.set([&] { server.up = false; });
    ASSERT_TRUE(server.waitFor([&] { return server.live == nullptr; })) << "not stopped";
    ASSERT_TRUE(server.waitForLooks(20)) << "the supervisor does not look for the server";
    synth->send(kNoteOn, sizeof kNoteOn); // dropped: nothing plays
    synth->flush();                       // and returns at once
    EXPECT_FALSE(synth->playing());
    EXPECT_STREQ(synth->describe(), "none");
    {
        const std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.lines, std::vector<std::string>{kLost});
        EXPECT_EQ(server.opens, 1) << "opened while its socket said it was away";
    }

    server.set([&] { server.up = true; });
    ASSERT_TRUE(server.waitFor([&] { return server.live != nullptr; })) << "not back";
    ASSERT_TRUE(server.waitFor([&] { return server.lines.size() == 2; }));
    EXPECT_EQ(server.lines.back(), kBack);
    EXPECT_EQ(server.starts, (std::vector<std::uint64_t>{0, 2})) << "the engine was not kept";
    EXPECT_TRUE(server.live->render().empty()) << "played late";
    synth->send(kNoteOn, sizeof kNoteOn);
    const std::vector<SynthEvent> played = server.live->render();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].bytes[0], 0x90);
    EXPECT_EQ(synth->dropped(), 0u) << "what no output plays is lost, not counted as dropped";
    EXPECT_TRUE(synth->close());
    EXPECT_EQ(server.lines.size(), 2u);
}

// Away at the start: the synthesizer waits for an output rather than failing, says so once,
// and makes its engine at the rate of the first output that comes; one at another rate
// later gets an engine of its own. Without a presence check, it is opened at a modest rate.
TEST(Supervisor, WaitsForTheFirstOutputAndMakesAnEngineForANewRate) {
    FakeServer server;
    server.up = false;
    auto synth = openOn(server, false);
    ASSERT_TRUE(synth);
    EXPECT_FALSE(synth->playing());
    // Without a presence check it is opened again and again; the first try in open(), then
    // one each retry at most, however loaded the machine (a slow one only tries less often).
    // Half the retry allows for the moment the wait starts before the open.
    ASSERT_TRUE(server.waitFor([&] { return server.opens >= 5; })) << "not tried again";
    {
        const std::lock_guard lock(server.mutex);
        ASSERT_EQ(server.lines.size(), 1u);
        EXPECT_TRUE(server.lines[0].starts_with(
            "VELMOR lost its sound: no audio output answers (no fake server); it plays again"))
            << server.lines[0];
        for (std::size_t i = 2; i < server.openTimes.size(); ++i)
            EXPECT_GE(server.openTimes[i] - server.openTimes[i - 1], kWatch.retry / 2)
                << "open " << i + 1 << " came too soon after the one before";
    }

    server.set([&] {
        server.rate = 44100;
        server.up = true;
    });
    ASSERT_TRUE(server.waitFor([&] { return server.lines.size() == 2; }));
    EXPECT_EQ(server.lines[1], "VELMOR plays again through Fake (44100 Hz)");
    ASSERT_TRUE(synth->playing());
    synth->send(kNoteOn, sizeof kNoteOn);

    server.set([&] {
        server.up = false;
        server.rate = 48000;
    });
    ASSERT_TRUE(server.waitFor([&] { return server.live == nullptr; }));
    server.set([&] { server.up = true; });
    ASSERT_TRUE(server.waitFor([&] { return server.lines.size() == 4; }));
    EXPECT_EQ(server.lines[3], kBack);
    EXPECT_EQ(server.starts, (std::vector<std::uint64_t>{0, 0})) << "one engine for two rates";
    synth->send(kNoteOn, sizeof kNoteOn);
    EXPECT_EQ(server.live->render().size(), 1u);
    EXPECT_TRUE(synth->close());
}

// While the supervisor is held up opening an output (a server slow to answer), the sending
// thread and close() do not wait for it, and nothing is told after close().
TEST(Supervisor, NeitherSendingNorCloseWaitsForAnOutputBeingOpened) {
    FakeServer server;
    auto synth = openOn(server);
    ASSERT_TRUE(synth);
    server.set([&] {
        server.openBlocks = true;
        server.up = false;
    });
    ASSERT_TRUE(server.waitFor([&] { return server.lines.size() == 1; }));
    server.set([&] { server.up = true; });
    ASSERT_TRUE(server.waitFor([&] { return server.opens == 2; })) << "no second open";

    auto sent = std::async(std::launch::async, [&] {
        synth->send(kNoteOn, sizeof kNoteOn);
        synth->flush();
    });
    EXPECT_EQ(sent.wait_for(10s), std::future_status::ready) << "the sender waits for the open";
    auto closed = std::async(std::launch::async, [&] { return synth->close(); });
    const bool closedFirst = closed.wait_for(10s) == std::future_status::ready;
    server.set([&] { server.openBlocks = false; });
    EXPECT_TRUE(closedFirst) << "close() waited for the open";
    EXPECT_TRUE(closed.get());
    // The supervisor, let go, stops what it opened without a word.
    ASSERT_TRUE(
        server.waitFor([&] { return server.starts.size() == 2 && server.live == nullptr; }));
    std::this_thread::sleep_for(10 * kWatch.poll);
    const std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.lines.size(), 1u);
    EXPECT_EQ(server.live, nullptr);
}

// A sound server ranked first ("Server", with a presence check, as JACK and PipeWire have)
// and a plain device below it ("Plain", none, as ALSA's default device), which may hold the
// sound card the server needs. Lines told and starts and stops of both go to `server`.
struct TwoOutputs {
    FakeServer server, plain;
    std::mutex eventsMutex;
    std::vector<std::string> events;

    explicit TwoOutputs(bool serverUp) {
        server.name = "Server";
        server.up = serverUp;
        plain.name = "Plain";
        server.events = plain.events = &events;
        server.eventsMutex = plain.eventsMutex = &eventsMutex;
    }
    std::unique_ptr<Synth> open(Watch watch) {
        std::string why;
        auto synth = Synth::open(kSoundfont, noticeOf(server), why,
                                 {fakeChoice(server, true), fakeChoice(plain, false)}, watch);
        EXPECT_TRUE(synth) << why;
        return synth;
    }
    // What happened so far, under the lock the outputs write with.
    std::vector<std::string> lines() {
        const std::lock_guard lock(server.mutex);
        return server.lines;
    }
    std::vector<std::string> startsAndStops() {
        const std::lock_guard lock(eventsMutex);
        return events;
    }
};

const std::string kServerLost = "VELMOR lost its sound: the fake server stopped; it plays again "
                                "by itself when a JACK server, PipeWire or ALSA's default device "
                                "answers";

// Playing through the plain device while the server is down, then the server comes: the
// supervisor stops the plain device before it starts the server (the card is free for it),
// and says so in one line; sound was never lost, so it is no "plays again".
TEST(Supervisor, MovesUpToAServerThatComesStoppingTheLowerOutputFirst) {
    TwoOutputs rig(false);
    auto synth = rig.open(kWatch);
    ASSERT_TRUE(synth);
    ASSERT_TRUE(synth->playing());
    EXPECT_STREQ(synth->describe(), "fake 48000 Hz");
    ASSERT_TRUE(rig.server.waitForLooks(10)) << "the supervisor does not look for the server";
    EXPECT_TRUE(rig.lines().empty());

    rig.server.set([&] { rig.server.up = true; });
    ASSERT_TRUE(rig.server.waitFor([&] { return rig.server.live != nullptr; })) << "not moved";
    ASSERT_TRUE(rig.server.waitFor([&] { return !rig.server.lines.empty(); }));
    ASSERT_TRUE(rig.server.waitForLooks(10)) << "the supervisor does not watch the server";
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"VELMOR now plays through Server (48000 Hz)"});
    EXPECT_EQ(rig.startsAndStops(),
              (std::vector<std::string>{"start Plain", "stop Plain", "start Server"}));
    synth->send(kNoteOn, sizeof kNoteOn);
    EXPECT_EQ(rig.server.live->render().size(), 1u);
    EXPECT_TRUE(synth->close());
}

// A server that answers its presence check but cannot play: the move up fails, the plain
// device plays on without a word, and the server is not tried again at every look (each try
// cuts the sound off).
TEST(Supervisor, AMoveUpThatFailsGoesBackToTheLowerOutputQuietly) {
    TwoOutputs rig(true);
    rig.server.refuses = true;
    auto synth = rig.open(kWatch);
    ASSERT_TRUE(synth);
    ASSERT_TRUE(rig.plain.waitFor([&] { return rig.plain.starts.size() == 2; }))
        << "the plain device did not play again after the failed move";
    // The plain device plays: the supervisor watches it (its alive()) while the move up waits.
    ASSERT_TRUE(rig.plain.waitForLooks(40)) << "the supervisor does not watch the plain device";
    EXPECT_TRUE(synth->playing());
    EXPECT_TRUE(rig.lines().empty()) << rig.lines().front();
    {
        const std::lock_guard lock(rig.server.mutex);
        EXPECT_EQ(rig.server.opens, 2) << "once in open(), once to move up, then back off";
    }
    EXPECT_EQ(rig.startsAndStops(),
              (std::vector<std::string>{"start Plain", "stop Plain", "start Plain"}));
    EXPECT_TRUE(synth->close());
}

// A move up that fails while the output below cannot start again either: the one line says
// which output failed to start and that the one before did not come back.
TEST(Supervisor, AMoveUpThatLosesTheSoundNamesWhatFailed) {
    TwoOutputs rig(false);
    auto synth = rig.open(kWatch);
    ASSERT_TRUE(synth);
    ASSERT_TRUE(synth->playing());
    rig.server.set([&] {
        rig.server.up = true;
        rig.server.refuses = true;
        rig.plain.refuses = true; // the card now held by another program
    });
    ASSERT_TRUE(rig.server.waitFor([&] { return !rig.server.lines.empty(); }));
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"VELMOR lost its sound: moving up to Server failed (the "
                                       "fake server refuses), and Plain did not play again; it "
                                       "plays again by itself when a JACK server, PipeWire or "
                                       "ALSA's default device answers"});
    EXPECT_FALSE(synth->playing());
    EXPECT_TRUE(synth->close());
}

// The server lost, or at start the session's server restarting (its socket is there, it does
// not answer yet): for the grace, only servers are tried, so that the server finds the card
// free; up within it, it plays through the server, the plain device never opened. A server
// that stays away longer leaves the plain device to play, and once it comes the supervisor
// moves up to it.
TEST(Supervisor, WhileAServerIsAwaitedOnlyServersAreTriedForAWhile) {
    struct Case {
        const char* name;
        bool atStart; // down at start, expected; else lost while playing
        std::chrono::milliseconds grace;
        bool plainBetween; // the plain device plays before the server is up
    };
    for (const Case c : {Case{"lost, back within the grace", false, 10s, false},
                         Case{"lost, back after the grace", false, 50ms, true},
                         Case{"expected at start, up within the grace", true, 10s, false},
                         Case{"expected at start, up after the grace", true, 50ms, true}}) {
        SCOPED_TRACE(c.name);
        TwoOutputs rig(!c.atStart);
        rig.server.expected = c.atStart;
        Watch watch = kWatch;
        watch.serverGrace = c.grace;
        auto synth = rig.open(watch);
        ASSERT_TRUE(synth);
        if (!c.atStart)
            rig.server.set([&] { rig.server.up = false; });
        ASSERT_TRUE(rig.server.waitFor([&] { return !rig.server.lines.empty(); }));
        EXPECT_EQ(rig.lines().front(),
                  c.atStart ? "VELMOR lost its sound: no audio output answers (no fake server; "
                              "Plain waits up to " +
                                  std::to_string(c.grace.count() / 1000) +
                                  " s for Server, whose socket is there); it plays again by "
                                  "itself when a JACK server, PipeWire or ALSA's default device "
                                  "answers"
                            : kServerLost);
        if (c.plainBetween) {
            ASSERT_TRUE(rig.server.waitFor([&] { return rig.server.lines.size() == 2; }));
            EXPECT_EQ(rig.lines().back(), "VELMOR plays again through Plain (48000 Hz)");
        } else {
            // Many looks for the server (80 polls), none of them at the plain device.
            ASSERT_TRUE(rig.server.waitForLooks(80)) << "the supervisor does not look";
        }
        {
            const std::lock_guard lock(rig.plain.mutex);
            EXPECT_EQ(rig.plain.opens, c.plainBetween ? 1 : 0);
        }
        rig.server.set([&] { rig.server.up = true; });
        const std::size_t lines = c.plainBetween ? 3 : 2;
        ASSERT_TRUE(rig.server.waitFor([&] { return rig.server.lines.size() == lines; }));
        ASSERT_TRUE(rig.server.waitFor([&] { return rig.server.live != nullptr; }));
        ASSERT_TRUE(rig.server.waitForLooks(10)) << "the supervisor does not watch the server";
        const std::vector<std::string> told = rig.lines();
        EXPECT_EQ(told.size(), lines);
        EXPECT_EQ(told.back(), c.plainBetween ? "VELMOR now plays through Server (48000 Hz)"
                                              : "VELMOR plays again through Server (48000 Hz)");
        std::vector<std::string> order;
        if (!c.atStart)
            order = {"start Server", "stop Server"};
        if (c.plainBetween)
            order.insert(order.end(), {"start Plain", "stop Plain"});
        order.push_back("start Server");
        EXPECT_EQ(rig.startsAndStops(), order);
        EXPECT_TRUE(synth->close());
    }
}

// Outputs that count their cycles, as the real ones do, with a short stall bound.
Watch countingWatch() {
    Watch watch = kWatch;
    watch.stall = 100ms;
    return watch;
}

// The server stops answering under a playing output (its callbacks stop, it does not go):
// the loss is told once, the output is left open (a close would wait for the server) and
// nothing is sent to it; when its callbacks run again, the return is told once, a note sent
// before the stall is dropped as late and counted, and what is sent then plays.
TEST(Supervisor, AnOutputWhoseCallbacksStopIsToldOnceLeftOpenAndPlaysOnWhenTheyRunAgain) {
    FakeServer server;
    server.counts = true;
    std::string why;
    auto synth =
        Synth::open(kSoundfont, noticeOf(server), why, fakeOutputs(server, true), countingWatch());
    ASSERT_TRUE(synth) << why;
    FakeOutput* output = server.live;
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->render().empty());
    synth->send(kNoteOn, sizeof kNoteOn); // queued as the server stops
    synth->flush();                       // gives up: no callback runs
    ASSERT_TRUE(server.waitFor([&] { return !server.lines.empty(); })) << "the stall not told";
    EXPECT_EQ(server.lines, std::vector<std::string>{"VELMOR lost its sound: Fake stopped "
                                                     "answering; it plays again by itself when "
                                                     "a JACK server, PipeWire or ALSA's default "
                                                     "device answers"});
    EXPECT_FALSE(synth->playing());
    synth->send(kNoteOn, sizeof kNoteOn); // lost with the sound, like any while none plays
    std::this_thread::sleep_for(20 * kWatch.poll);
    {
        const std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.lines.size(), 1u);
        EXPECT_EQ(server.opens, 1) << "its own server was asked again while it stalled";
        EXPECT_EQ(server.live, output) << "stopped while its server does not answer";
    }

    // The server goes on: the note queued before the stall is late by now.
    EXPECT_TRUE(output->render(Renderer::now()).empty()) << "played late";
    EXPECT_EQ(synth->dropped(), 1u);
    ASSERT_TRUE(server.waitFor([&] { return server.lines.size() == 2; }));
    EXPECT_EQ(server.lines.back(), kBack);
    ASSERT_TRUE(synth->playing());
    synth->send(kNoteOn, sizeof kNoteOn);
    EXPECT_EQ(output->render(Renderer::now() - 1'000'000'000).size(), 1u);
    EXPECT_TRUE(synth->close());
    EXPECT_EQ(server.lines.size(), 2u);
}

// An output that goes before its first cycle (a plain device whose first write fails) never
// counted as playing: the loss is told once however often it is tried again, and the sound
// back only once one cycles.
TEST(Supervisor, AnOutputThatGoesBeforeItsFirstCycleIsNeverSaidToPlay) {
    FakeServer server;
    server.counts = true;
    server.diesUnplayed = true;
    std::string why;
    Watch watch = kWatch; // an output is never given up for not cycling here
    watch.stall = 1h;
    auto synth = Synth::open(kSoundfont, noticeOf(server), why, fakeOutputs(server, false), watch);
    ASSERT_TRUE(synth) << why;
    ASSERT_TRUE(server.waitFor([&] { return server.opens >= 5; })) << "not tried again";
    {
        const std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.lines, std::vector<std::string>{
                                    "VELMOR lost its sound: the fake server stopped; it plays "
                                    "again by itself when a JACK server, PipeWire or ALSA's "
                                    "default device answers"});
    }
    // Away for a moment, so that no output of the failing kind is left, then back for good.
    server.set([&] { server.up = false; });
    ASSERT_TRUE(server.waitFor([&] { return server.live == nullptr; }));
    server.set([&] {
        server.diesUnplayed = false;
        server.up = true;
    });
    FakeOutput* output = nullptr;
    ASSERT_TRUE(server.waitFor([&] { return (output = server.live) != nullptr; }));
    std::this_thread::sleep_for(10 * kWatch.poll);
    {
        const std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.lines.size(), 1u) << "said to play before its first cycle";
    }
    output->render();
    ASSERT_TRUE(server.waitFor([&] { return server.lines.size() == 2; }));
    EXPECT_EQ(server.lines.back(), kBack);
    EXPECT_TRUE(synth->close());
}

} // namespace
} // namespace velmor::synth
