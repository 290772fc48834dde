// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "sound/MidiOut.h"
#include "takes/Take.h"
#include "takes/TakeMarks.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmor {

// At most this many automatic takes are kept in the takes folder; the oldest go.
inline constexpr std::size_t kKeptTakes = 100;

struct TakeSettings {
    // The automatic takes; their journals in its ".journal" folder.
    std::string folder;
    // Where a take saved by hand goes (saveSoFar()).
    std::string savedFolder;
    // Where a take goes that neither of those takes; empty: none.
    std::string lastResort;
    // A line for the user; called on the window's thread and on the journal's.
    std::function<void(const std::string&)> tell;
    // The steady clock, in microseconds; empty: std::chrono::steady_clock.
    std::function<std::int64_t()> now;
    // The take's start on the wall clock, microseconds since the epoch; 0: now.
    std::int64_t startedAt = 0;
};

// The output as the take sees it: every message that leaves through it is kept with the
// moment it left, in memory and in a journal on disk that a thread of its own appends to (the
// window's thread never waits on the disk), at most a second behind. The take ends when the
// output closes, and its file is written then; a journal that a take cut short left behind
// (a crash, SIGKILL, power loss) is made a file when the next one starts.
class TakeRecorder : public MidiOut, public TakeMarks {
public:
    TakeRecorder(MidiOut& output, TakeSettings settings);
    ~TakeRecorder() override;
    TakeRecorder(const TakeRecorder&) = delete;
    TakeRecorder& operator=(const TakeRecorder&) = delete;

    std::int16_t midiOutGetNumDevs() override;
    std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t deviceId, std::uint32_t callback,
                              std::uint32_t instance, std::uint32_t flags) override;
    std::uint32_t send(MidiHandle handle, const MidiMessage& message) override;
    std::uint32_t midiOutReset(MidiHandle handle) override;
    // Closes the output, then ends the take (end()).
    std::uint32_t midiOutClose(MidiHandle handle) override;

    void chord(std::string_view name) override;
    void stepLength(int milliseconds) override;

    // Saves the take so far into the saved takes' folder, on the journal's thread; the take
    // goes on. Each save of a take replaces its save before, which it contains.
    void saveSoFar();
    // Ends the take: nothing more is kept, the journal's thread is done, the take is written
    // to the takes folder (else the saved takes', else the last resort) and its journal
    // removed; a take without a note writes nothing. Once; later calls do nothing.
    void end();

    // What was kept so far (the window's thread).
    const std::deque<TakeEvent>& events() const { return events_; }
    // The journal's path; empty until it is created.
    std::string journalPath() const;
    // Blocks until everything kept so far is in the journal, or `timeout` passed: for tests.
    bool waitForJournal(std::chrono::milliseconds timeout);

private:
    void keep(const TakeEvent& event);
    std::int64_t micros() const;
    Take snapshot() const;
    void tell(const std::string& line) const;

    // The journal's thread.
    void run();
    void recoverCutTakes();
    bool openJournal();
    bool writeJournal();
    void saveByHand(const Take& take);

    MidiOut& output_;
    TakeSettings settings_;
    std::int64_t origin_ = 0; // the steady clock at the start
    std::deque<TakeEvent> events_;
    bool ended_ = false;
    std::string lastMarker_;
    int lastStep_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<TakeEvent> pending_;  // kept, not yet handed to the journal
    std::optional<Take> saveRequest_; // a save by hand, waiting
    bool stop_ = false;
    std::size_t handed_ = 0;    // events handed to the journal's thread
    std::size_t journaled_ = 0; // events in the journal
    std::string journalPath_;

    // The journal's thread alone.
    int journal_ = -1;
    std::string unwritten_; // bytes for the journal, not yet written
    bool complained_ = false;
    std::thread thread_;
};

} // namespace velmor
