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
#include <mutex>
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
    bool openBlocks = false; // open() waits until this is false again
    int opens = 0;
    std::vector<std::string> lines; // told by the notice
    // For each output started, what its renderer had been sent before: a renderer kept from
    // the output before has counted its messages, a new one has none.
    std::vector<std::uint64_t> starts;
    class FakeOutput* live = nullptr;

    template <class Predicate> bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return predicate(); });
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
        });
        return true;
    }
    bool alive() const override {
        const std::lock_guard lock(server_.mutex);
        return server_.up && !stopped_;
    }
    std::string lostReason() const override { return "the fake server stopped"; }
    bool stop() override {
        stopped_ = true;
        return true;
    }
    std::string describe() const override { return "fake " + std::to_string(int(rate_)) + " Hz"; }
    std::uint64_t underruns() const override { return 0; }

    // The audio callback, on the test's thread: renders a block; the messages it played.
    std::vector<SynthEvent> render() {
        std::vector<float> left(256), right(256);
        std::vector<SynthEvent> played;
        renderer_->render(256, left.data(), right.data(), 1,
                          [&](const SynthEvent& event, std::uint32_t notBefore) {
                              played.push_back(event);
                              return JackEventPlacement{true, notBefore};
                          });
        renderer_->handedOver();
        return played;
    }

private:
    FakeServer& server_;
    double rate_;
    Renderer* renderer_ = nullptr;
    std::atomic<bool> stopped_{false};
};

// The one output kind, on `server`; with a presence check (the server's socket) or without.
std::vector<OutputChoice> fakeOutputs(FakeServer& server, bool presenceCheck) {
    OutputChoice choice;
    choice.name = "Fake";
    choice.lost = "the fake server went";
    choice.open = [&server](std::string& why) -> std::unique_ptr<Output> {
        std::unique_lock lock(server.mutex);
        ++server.opens;
        server.changed.notify_all();
        server.changed.wait(lock, [&] { return !server.openBlocks; });
        if (!server.up) {
            why = "no fake server";
            return nullptr;
        }
        return std::make_unique<FakeOutput>(server, server.rate);
    };
    if (presenceCheck)
        choice.present = [&server] {
            const std::lock_guard lock(server.mutex);
            return server.up;
        };
    return {choice};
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
    std::this_thread::sleep_for(20 * kWatch.poll); // many looks at a server still away
    synth->send(kNoteOn, sizeof kNoteOn);          // dropped: nothing plays
    synth->flush();                                // and returns at once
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
    std::this_thread::sleep_for(10 * kWatch.retry);
    {
        const std::lock_guard lock(server.mutex);
        ASSERT_EQ(server.lines.size(), 1u);
        EXPECT_TRUE(server.lines[0].starts_with(
            "VELMOR lost its sound: no audio output answers (no fake server); it plays again"))
            << server.lines[0];
        // The first try in open(), then one each retry at most (polled every 5 ms).
        EXPECT_LE(server.opens, 12);
        EXPECT_GE(server.opens, 2);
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

} // namespace
} // namespace velmor::synth
