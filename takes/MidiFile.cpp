// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "takes/MidiFile.h"

#include "takes/Journal.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace velmor {
namespace {

// The longest step a tempo holds: three bytes of microseconds for two steps.
constexpr int kLongestStepMs = 8000;

// The largest delta time a variable-length quantity holds (four bytes of seven bits).
constexpr std::int64_t kMaxDelta = 0x0FFFFFFF;

constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaMarker = 0x06;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;

void putBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putVariableLength(std::string& out, std::uint32_t value) {
    char bytes[4];
    int count = 0;
    do {
        bytes[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0)
        out.push_back(static_cast<char>(bytes[count] | (count > 0 ? 0x80 : 0)));
}

// One track's events as they are written: each at its absolute tick, in order.
class TrackWriter {
public:
    void at(std::int64_t tick) {
        std::int64_t delta = std::max<std::int64_t>(tick - tick_, 0);
        // A silence longer than a delta holds is bridged by empty text events.
        while (delta > kMaxDelta) {
            putVariableLength(body_, static_cast<std::uint32_t>(kMaxDelta));
            meta(kMetaText, {});
            delta -= kMaxDelta;
        }
        putVariableLength(body_, static_cast<std::uint32_t>(delta));
        tick_ = std::max(tick, tick_);
    }
    void meta(std::uint8_t type, std::string_view data) {
        body_.push_back(static_cast<char>(kMeta));
        body_.push_back(static_cast<char>(type));
        putVariableLength(body_, static_cast<std::uint32_t>(data.size()));
        body_ += data;
    }
    void bytes(const std::uint8_t* data, std::size_t size) {
        body_.append(reinterpret_cast<const char*>(data), size);
    }
    void endInto(std::string& file) {
        putVariableLength(body_, 0);
        meta(kMetaEndOfTrack, {});
        file += "MTrk";
        putBigEndian(file, body_.size(), 4);
        file += body_;
    }

private:
    std::string body_;
    std::int64_t tick_ = 0;
};

std::string tempoData(std::int64_t quarterMicros) {
    std::string data;
    putBigEndian(data, static_cast<std::uint64_t>(quarterMicros), 3);
    return data;
}

// From the take's time to the file's ticks, through the tempo each step length sets.
class TickClock {
public:
    void setTempo(std::int64_t micros, std::int64_t quarterMicros) {
        ticksAtChange_ = exactTicks(micros);
        changedAt_ = micros;
        quarterMicros_ = quarterMicros;
    }
    std::int64_t ticks(std::int64_t micros) const {
        return static_cast<std::int64_t>(std::llround(exactTicks(micros)));
    }

private:
    long double exactTicks(std::int64_t micros) const {
        return ticksAtChange_ + static_cast<long double>(micros - changedAt_) * kTicksPerQuarter /
                                    static_cast<long double>(quarterMicros_);
    }
    long double ticksAtChange_ = 0;
    std::int64_t changedAt_ = 0;
    std::int64_t quarterMicros_ = kDefaultQuarterMicros;
};

} // namespace

std::string midiFileBytes(const Take& take) {
    std::int64_t origin = 0;
    const auto first = std::find_if(take.events.begin(), take.events.end(), [](const TakeEvent& e) {
        return e.kind == TakeEvent::Kind::Midi;
    });
    if (first != take.events.end())
        origin = first->micros;

    TrackWriter conductor;
    TrackWriter messages;
    conductor.at(0);
    conductor.meta(kMetaTrackName, "VELMOR");
    conductor.at(0);
    conductor.meta(kMetaTempo, tempoData(kDefaultQuarterMicros));
    messages.at(0);
    messages.meta(kMetaTrackName, "Played");

    TickClock clock;
    std::int64_t quarterMicros = kDefaultQuarterMicros;
    for (const TakeEvent& event : take.events) {
        // Within a week of the start, as a journal's reader holds it: the silence bridged
        // stays short work.
        const std::int64_t micros =
            std::clamp(event.micros - origin, std::int64_t{0}, kLongestTakeMicros);
        switch (event.kind) {
        case TakeEvent::Kind::Midi:
            if (event.size == 0)
                break;
            messages.at(clock.ticks(micros));
            messages.bytes(event.data.data(), event.size);
            break;
        case TakeEvent::Kind::Marker:
            conductor.at(clock.ticks(micros));
            conductor.meta(kMetaMarker, event.text());
            break;
        case TakeEvent::Kind::StepLength: {
            // A step is an eighth: a quarter lasts two.
            const std::int64_t next = 2000 * std::clamp(event.milliseconds(), 1, kLongestStepMs);
            if (next == quarterMicros)
                break;
            quarterMicros = next;
            conductor.at(clock.ticks(micros));
            conductor.meta(kMetaTempo, tempoData(quarterMicros));
            clock.setTempo(micros, quarterMicros);
            break;
        }
        }
    }

    std::string file = "MThd";
    putBigEndian(file, 6, 4);
    putBigEndian(file, 1, 2); // format 1
    putBigEndian(file, 2, 2); // tracks
    putBigEndian(file, kTicksPerQuarter, 2);
    conductor.endInto(file);
    messages.endInto(file);
    return file;
}

} // namespace velmor
