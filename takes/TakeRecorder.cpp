// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "takes/TakeRecorder.h"

#include "takes/Journal.h"
#include "takes/MidiFile.h"
#include "takes/TakeFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace {

using namespace std::chrono_literals;

// How long the journal's thread gathers events before it writes them, and how long it waits
// before it tries again after a write failed: both well within the second it may lag.
constexpr auto kGather = 100ms;
constexpr auto kRetry = 1s;

constexpr std::uint8_t kControlChange = 0xB0;

std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string failed(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// The whole content of an open file.
std::optional<std::string> readAll(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string journalFolder(const std::string& takes) {
    return takes + "/.journal";
}

} // namespace

TakeRecorder::TakeRecorder(MidiOut& output, TakeSettings settings)
    : output_(output), settings_(std::move(settings)) {
    if (!settings_.now)
        settings_.now = steadyMicros;
    if (settings_.startedAt == 0)
        settings_.startedAt = wallMicros();
    origin_ = settings_.now();
    thread_ = std::thread([this] { run(); });
}

TakeRecorder::~TakeRecorder() {
    // A take that did not end is left in its journal, as one cut short is.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    if (journal_ >= 0)
        ::close(journal_);
}

std::int16_t TakeRecorder::midiOutGetNumDevs() {
    return output_.midiOutGetNumDevs();
}

std::uint32_t TakeRecorder::midiOutOpen(MidiHandle* handle, std::int32_t deviceId,
                                        std::uint32_t callback, std::uint32_t instance,
                                        std::uint32_t flags) {
    return output_.midiOutOpen(handle, deviceId, callback, instance, flags);
}

std::uint32_t TakeRecorder::send(MidiHandle handle, const MidiMessage& message) {
    const std::int64_t at = micros();
    const std::uint32_t result = output_.send(handle, message);
    if (result == 0 && message.size != 0)
        keep(TakeEvent::midi(at, message));
    return result;
}

std::uint32_t TakeRecorder::midiOutReset(MidiHandle handle) {
    const std::int64_t at = micros();
    const std::uint32_t result = output_.midiOutReset(handle);
    if (result == 0)
        for (std::uint8_t channel = 0; channel < 16; ++channel)
            for (const std::uint8_t controller : kResetControllers)
                keep(TakeEvent::midi(
                    at, midiMessage(static_cast<std::uint8_t>(kControlChange | channel), controller,
                                    0)));
    return result;
}

std::uint32_t TakeRecorder::midiOutClose(MidiHandle handle) {
    const std::uint32_t result = output_.midiOutClose(handle);
    end();
    return result;
}

void TakeRecorder::chord(std::string_view name) {
    if (name == lastMarker_)
        return;
    lastMarker_ = name;
    keep(TakeEvent::marker(micros(), name));
}

void TakeRecorder::stepLength(int milliseconds) {
    if (milliseconds <= 0 || milliseconds == lastStep_)
        return;
    lastStep_ = milliseconds;
    keep(TakeEvent::stepLength(micros(), milliseconds));
}

std::int64_t TakeRecorder::micros() const {
    return settings_.now() - origin_;
}

void TakeRecorder::keep(const TakeEvent& event) {
    if (ended_)
        return;
    events_.push_back(event);
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = pending_.empty();
        pending_.push_back(event);
        ++handed_;
    }
    if (first)
        wake_.notify_one();
}

Take TakeRecorder::snapshot() const {
    Take take;
    take.startedAt = settings_.startedAt;
    take.events.assign(events_.begin(), events_.end());
    return take;
}

void TakeRecorder::tell(const std::string& line) const {
    if (settings_.tell)
        settings_.tell(line);
}

void TakeRecorder::saveSoFar() {
    if (ended_)
        return;
    Take take = snapshot();
    {
        std::lock_guard lock(mutex_);
        saveRequest_ = std::move(take);
    }
    wake_.notify_one();
}

void TakeRecorder::end() {
    if (ended_)
        return;
    ended_ = true;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();

    const Take take = snapshot();
    bool saved = !take.hasNote();
    if (!saved) {
        const std::string bytes = midiFileBytes(take);
        std::string problems;
        for (const std::string& folder :
             {settings_.folder, settings_.savedFolder, settings_.lastResort}) {
            if (folder.empty())
                continue;
            std::string error;
            if (const auto path =
                    writeTakeFile(folder, takeName(take.startedAt), bytes, false, error)) {
                if (folder == settings_.folder)
                    pruneTakes(folder, kKeptTakes);
                tell("VELMOR kept the take in " + *path);
                saved = true;
                break;
            }
            problems += (problems.empty() ? "" : "; ") + error;
        }
        if (!saved)
            tell("VELMOR could not save the take (" + problems + ")" +
                 (journal_ >= 0
                      ? "; its journal " + journalPath_ + " is kept for the next start to recover"
                      : ""));
    }
    if (journal_ >= 0) {
        if (saved)
            ::unlink(journalPath_.c_str());
        ::close(journal_);
        journal_ = -1;
    }
}

std::string TakeRecorder::journalPath() const {
    std::lock_guard lock(mutex_);
    return journalPath_;
}

bool TakeRecorder::waitForJournal(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, timeout, [this] { return journaled_ >= handed_; });
}

void TakeRecorder::run() {
    recoverCutTakes();
    // Opened at once, so that a folder that cannot hold it is said at the start.
    writeJournal();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!unwritten_.empty())
            wake_.wait_for(lock, kRetry, [this] { return stop_ || saveRequest_.has_value(); });
        else
            wake_.wait(lock,
                       [this] { return stop_ || !pending_.empty() || saveRequest_.has_value(); });
        if (!stop_ && !pending_.empty() && unwritten_.empty())
            wake_.wait_for(lock, kGather, [this] { return stop_ || saveRequest_.has_value(); });
        std::vector<TakeEvent> batch;
        batch.swap(pending_);
        const std::size_t handed = handed_;
        std::optional<Take> save = std::move(saveRequest_);
        saveRequest_.reset();
        const bool stopping = stop_;
        lock.unlock();

        for (const TakeEvent& event : batch)
            appendJournalRecord(unwritten_, event);
        const bool written = unwritten_.empty() || writeJournal();
        if (save)
            saveByHand(*save);

        lock.lock();
        if (written) {
            journaled_ = handed;
            written_.notify_all();
        }
        if (stopping)
            return;
    }
}

bool TakeRecorder::openJournal() {
    const std::string folder = journalFolder(settings_.folder);
    std::string error;
    if (!makeFolders(folder, error)) {
        if (!complained_)
            tell("VELMOR cannot keep the take's journal (" + error + "); it keeps trying");
        complained_ = true;
        return false;
    }
    // Named by the take's start, the process and the take within it: never another's.
    static std::atomic<int> takesInProcess{0};
    const std::string name = takeName(settings_.startedAt) + " " + std::to_string(::getpid()) +
                             "-" + std::to_string(++takesInProcess) + ".journal";
    const std::string path = folder + "/" + name;
    // Made under a name no other copy reads, locked, and only then given its own: another
    // copy starting meanwhile never takes it for a journal left behind.
    std::string temporary = folder + "/.journal-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    const std::string header = journalHeader(settings_.startedAt);
    bool ok = fd >= 0 && ::fchmod(fd, 0644) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
              ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
              ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = failed(path);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
        if (!complained_)
            tell("VELMOR cannot keep the take's journal (" + error + "); it keeps trying");
        complained_ = true;
        return false;
    }
    journal_ = fd;
    std::lock_guard lock(mutex_);
    journalPath_ = path;
    return true;
}

bool TakeRecorder::writeJournal() {
    if (journal_ < 0 && !openJournal())
        return false;
    while (!unwritten_.empty()) {
        const ssize_t n = ::write(journal_, unwritten_.data(), unwritten_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!complained_)
                tell("VELMOR cannot keep the take's journal (" + failed(journalPath()) +
                     "); it keeps trying");
            complained_ = true;
            return false;
        }
        unwritten_.erase(0, static_cast<std::size_t>(n));
    }
    // On the disk itself, so that a power loss too leaves all but the last moments.
    ::fdatasync(journal_);
    if (complained_)
        tell("VELMOR keeps the take's journal again in " + journalPath());
    complained_ = false;
    return true;
}

void TakeRecorder::saveByHand(const Take& take) {
    if (!take.hasNote()) {
        tell("VELMOR saved nothing: no note has been played yet");
        return;
    }
    std::string error;
    if (const auto path = writeTakeFile(settings_.savedFolder, takeName(take.startedAt),
                                        midiFileBytes(take), true, error))
        tell("VELMOR saved the take so far in " + *path);
    else
        tell("VELMOR could not save the take (" + error + ")");
}

void TakeRecorder::recoverCutTakes() {
    for (const std::string& path : journalsIn(journalFolder(settings_.folder))) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A copy that still runs holds its journal locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        const std::optional<std::string> bytes = readAll(fd);
        const auto content = bytes ? readJournal(*bytes) : std::nullopt;
        if (!content) {
            const std::string aside = path + ".unreadable";
            if (::rename(path.c_str(), aside.c_str()) == 0)
                tell("VELMOR found a take's journal it cannot read; it is left at " + aside);
        } else if (!content->take.hasNote()) {
            ::unlink(path.c_str());
        } else {
            std::string error;
            if (const auto saved =
                    writeTakeFile(settings_.folder, takeName(content->take.startedAt),
                                  midiFileBytes(content->take), false, error)) {
                pruneTakes(settings_.folder, kKeptTakes);
                ::unlink(path.c_str());
                tell("VELMOR recovered a take cut short: " + *saved);
            } else {
                tell("VELMOR could not recover the take cut short in " + path + " (" + error + ")");
            }
        }
        ::close(fd);
    }
}

} // namespace velmor
