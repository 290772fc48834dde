// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// libFuzzer target over the Qt-free core. The input bytes are decoded into the window's events
// (typed characters, chord, tone and style selections, scroll bar changes, start, end and timer
// ticks), which are applied with the window's own rules; every note that would leave the program
// and every value the accompaniment keeps is checked as it arises. A violation traps, so that
// libFuzzer reports it with the input that caused it.
//
// Input format: byte 0 bit 0 says whether a MIDI device was found at start-up (the load sequence
// then opens it and runs InitTempoControl). Then operations follow, each an opcode byte whose low
// three bits pick the operation, followed by its operands:
//   0  type a character      2 bytes, the 16-bit character code, little-endian
//   1  select a chord        1 byte, index modulo 22
//   2  select a tone         1 byte, modulo 3: standard, flat, sharp
//   3  select a style        1 byte, modulo 4
//   4  move the scroll bar   2 bytes, little-endian, the value modulo 32768
//   5  Melody Start
//   6  Melody End
//   7  timer ticks           opcode bit 4 clear: 1 byte, 1 + value ticks; set: 2 bytes,
//                            little-endian, 1 + value % 50000 ticks. Opcode bit 3 clear: ticks
//                            only while the timer runs, set: delivered regardless.
// An operation whose operands are cut off ends the input.
//
// The same bytes are also read as a take's journal after its header, once as they are and once
// with every 32-byte record's checksum made right (so that what a record holds is read too),
// and the take read is written as a MIDI file, whose chunks are checked.

#include "accompaniment/Accompaniment.h"
#include "accompaniment/Chords.h"
#include "accompaniment/Patterns.h"
#include "accompaniment/Tempo.h"
#include "keys/KeyMap.h"
#include "sound/MidiOut.h"
#include "sound/NoteMessage.h"
#include "sound/PlayNote.h"
#include "takes/Journal.h"
#include "takes/MidiFile.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

// The checks stay out of the coverage feedback (and are not inlined into code that has it): their
// branches only tell a pass from a fail, which traps anyway, and tracing their comparisons on
// every tick slows the long runs of ticks down by a third.
#define VELMOR_UNTRACED __attribute__((no_sanitize("coverage"), noinline))

namespace velmor {
namespace {

[[noreturn]] VELMOR_UNTRACED void fail(const char* what, long first, long second) {
    std::fprintf(stderr, "fuzz_core: %s (%ld, %ld)\n", what, first, second);
    __builtin_trap();
}

VELMOR_UNTRACED void check(bool holds, const char* what, long first = 0, long second = 0) {
    if (!holds)
        fail(what, first, second);
}

VELMOR_UNTRACED bool playable(int offset) {
    return offset >= kLowestOffset && offset <= kHighestOffset;
}

// The slots each style plays in one cycle, from slot 1: 1..4 are the chord tones, B the bass.
constexpr std::array<std::string_view, kStyleCount> kCycles{"123432", "12324232", "123432432432",
                                                            "123B423"};

// Bounds the work of one input, so that the fuzzer keeps its pace; a full long run still fits,
// far past the 32,768 ticks at which an unbounded 16-bit drift would wrap.
constexpr long kMaxTicksPerInput = 60'000;

constexpr MidiHandle kOpenHandle = 0x5A5A;

// The platform's MIDI output, checking every message as it leaves.
class CheckingMidiOut final : public MidiOut {
public:
    std::int16_t midiOutGetNumDevs() override { return devices; }
    std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t) override {
        *handle = kOpenHandle;
        return 0;
    }
    VELMOR_UNTRACED std::uint32_t send(MidiHandle handle, const MidiMessage& bytes) override {
        const std::uint32_t message = toShortMessage(bytes);
        const long word = static_cast<long>(message);
        check(bytes.size == 3, "the note-on is not three bytes", word, bytes.size);
        check((message & 0xFFu) == kNoteOnChannel1, "status byte is not note-on, channel 1", word);
        check(((message >> 8) & 0xFFu) < 0x80u, "note byte is no MIDI data byte", word);
        check(((message >> 16) & 0xFFu) < 0x80u, "velocity byte is no MIDI data byte", word);
        ++sent;
        last = message;
        return handle == kOpenHandle ? 0 : kMidiError;
    }
    std::uint32_t midiOutReset(MidiHandle) override { return 0; }
    std::uint32_t midiOutClose(MidiHandle) override { return 0; }

    std::int16_t devices = 0;
    unsigned long sent = 0;
    std::uint32_t last = 0;
};

// The window's controls and timer, and the accompaniment state they drive.
class Window final : public TickControls {
public:
    // The load sequence: without a device nothing is opened and the tempo control stays unset.
    explicit Window(bool deviceFound) {
        midi_.devices = deviceFound ? 1 : 0;
        const std::int16_t count = midi_.midiOutGetNumDevs();
        if (count == 0)
            return;
        check(midi_.midiOutOpen(&sound_.hMidiOut, count - 1, 0, 0, 0) == 0, "device did not open");
        // InitTempoControl.
        setScrollValue(presetPosition(kStartupPresetPerMille, kScrollMax));
        check(accompaniment_.tickInterval == 199, "start-up tempo is not 199 ms",
              accompaniment_.tickInterval);
        accompaniment_.stepIndex = 1;
    }

    void typeCharacter(char16_t code) {
        const std::optional<std::int16_t> offset = keyMapOffset(code);
        if (!offset)
            return;
        check(*offset >= -5 && *offset <= 16, "keyboard map offset outside -5..16", code, *offset);
        playChecked(*offset);
    }

    // An option click runs only when the option becomes selected.
    void selectChord(std::size_t index) {
        if (chord_ == index)
            return;
        chord_ = index;
        tone_ = Tone::Standard;
    }

    void selectTone(Tone tone) { tone_ = tone; }

    void selectStyle(int index) {
        if (style_ == index)
            return;
        style_ = index;
        setScrollValue(presetPosition(stylePresetPerMille(index), kScrollMax));
        accompaniment_.stepIndex = 1;
    }

    // The scroll bar's change runs only when its value changes.
    void setScrollValue(std::int16_t value) {
        check(value >= kScrollMin && value <= kScrollMax, "scroll value outside its range", value);
        if (value == scroll_)
            return;
        scroll_ = value;
        accompaniment_.ComputeTickInterval(*this);
        checkTickInterval();
    }

    void start() {
        timerEnabled_ = true;
        timerPeriod_ = kStartPeriodMs;
        accompaniment_.stepIndex = 1;
    }

    void end() {
        timerPeriod_ = 0;
        timerEnabled_ = false;
    }

    bool timerRunning() const { return timerEnabled_ && timerPeriod_ != 0; }

    // Delivers up to `count` ticks, fewer when the budget runs out or, unless `regardless`, when
    // the timer stops.
    VELMOR_UNTRACED void ticks(long count, bool regardless, long& budget) {
        for (; count > 0 && budget > 0; --count, --budget) {
            if (!regardless && !timerRunning())
                return;
            tick();
        }
    }

    VELMOR_UNTRACED void tick() {
        const ChordTones before = accompaniment_.tones;
        const std::int16_t stepBefore = accompaniment_.stepIndex;
        tickNotes_ = 0;
        tickPeriods_ = 0;

        accompaniment_.tick(*this);

        checkTickInterval();
        checkTones(before);
        const int interval = accompaniment_.tickInterval;
        if (!style_) {
            check(tickNotes_ == 0, "a tick without a style played", tickNotes_);
            check(timerPeriod_ == 0, "a tick without a style left the timer running", timerPeriod_);
            check(accompaniment_.stepIndex == stepBefore, "a tick without a style moved stepIndex",
                  stepBefore, accompaniment_.stepIndex);
            return;
        }
        const int slotCount = kStyles[static_cast<std::size_t>(*style_)].slotCount;
        check(slotCount == static_cast<int>(kCycles[static_cast<std::size_t>(*style_)].size()) + 1,
              "style table size", *style_, slotCount);
        // Every way into a style sets stepIndex to 1, and the wrap keeps it below the size.
        check(stepBefore >= 1 && stepBefore < slotCount, "stepIndex outside the style's table",
              *style_, stepBefore);
        check(tickNotes_ == 1, "a tick with a style did not play exactly one note", tickNotes_);
        check(lastTickNote_ == expectedSlot(*style_, stepBefore), "the tick played the wrong slot",
              stepBefore, lastTickNote_);
        check(accompaniment_.patternNote == lastTickNote_, "patternNote is not the note played",
              accompaniment_.patternNote, lastTickNote_);
        const int expectedPeriod = *style_ == 3 && stepBefore == 1 ? 2 * interval : interval;
        check(timerPeriod_ == expectedPeriod, "the tick left the wrong timer period", timerPeriod_,
              expectedPeriod);
        const int expectedStep = stepBefore + 1 == slotCount ? 1 : stepBefore + 1;
        check(accompaniment_.stepIndex == expectedStep,
              "stepIndex did not advance to the next slot", stepBefore, accompaniment_.stepIndex);
        check(accompaniment_.stepIndex >= 1 && accompaniment_.stepIndex < slotCount,
              "stepIndex after a tick outside 1..N-1", *style_, accompaniment_.stepIndex);
    }

private:
    // TickControls, over the state above.
    std::int16_t scrollMax() const override { return kScrollMax; }
    std::int16_t scrollValue() const override { return scroll_; }
    std::optional<std::size_t> selectedChord() const override { return chord_; }
    Tone selectedTone() const override { return tone_; }
    std::optional<int> selectedStyle() const override { return style_; }
    VELMOR_UNTRACED void setTimerPeriod(std::int16_t milliseconds) override {
        check(milliseconds >= 0 && milliseconds <= 2000, "timer period outside 0..2000",
              milliseconds);
        check(tickPeriods_ == 0 || milliseconds == 0 || style_ == 3,
              "a second period set in a tick of a style other than 4", milliseconds);
        ++tickPeriods_;
        timerPeriod_ = milliseconds;
    }
    VELMOR_UNTRACED void PlayNote(std::int16_t noteOffset) override {
        ++tickNotes_;
        lastTickNote_ = noteOffset;
        playChecked(noteOffset);
    }

    // One note through PlayNote: exactly one message, for note 60 + offset at full velocity.
    VELMOR_UNTRACED void playChecked(std::int16_t offset) {
        check(playable(offset), "offset outside the playable range", offset);
        // The short message PlayNote builds; the output sees its three low bytes.
        if (const auto message = noteOnMessage(offset))
            check((*message >> 24) == 0, "high byte of the short message is not 0",
                  static_cast<long>(*message));
        const unsigned long before = midi_.sent;
        sound_.PlayNote(offset);
        check(midi_.sent == before + 1, "PlayNote did not send exactly one message", offset,
              static_cast<long>(midi_.sent - before));
        const long note = (midi_.last >> 8) & 0xFFu;
        const long velocity = (midi_.last >> 16) & 0xFFu;
        check(note == kMiddleC + offset, "note is not 60 + the offset played", offset, note);
        check(velocity == kFullVelocity, "velocity is not 127", offset, velocity);
    }

    VELMOR_UNTRACED void checkTickInterval() const {
        check(accompaniment_.tickInterval >= 0 && accompaniment_.tickInterval <= 1000,
              "tickInterval outside 0..1000", scroll_, accompaniment_.tickInterval);
    }

    VELMOR_UNTRACED void checkTones(const ChordTones& before) const {
        const ChordTones& now = accompaniment_.tones;
        const int shift = tone_ == Tone::Flat ? -1 : tone_ == Tone::Sharp ? 1 : 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const int value = i < 4 ? now.chordTone[i] : now.bassTone;
            const int previous = i < 4 ? before.chordTone[i] : before.bassTone;
            check(playable(value), "chord or bass tone outside -60..67", static_cast<long>(i),
                  value);
            if (chord_) {
                const ChordRow& row = kChordTable[*chord_];
                const int listed = i < 4 ? row.tones[i] : row.bass;
                check(value == listed + shift, "tone is not the chord row shifted by the tone",
                      static_cast<long>(i), value);
            } else if (value != previous + shift) {
                // Without a chord the values drift by the shift; they may only stop at an edge.
                check(value == previous && !playable(previous + shift),
                      "tone without a chord did not move by the tone shift", previous, value);
            }
        }
    }

    VELMOR_UNTRACED int expectedSlot(int style, int step) const {
        const char source =
            kCycles[static_cast<std::size_t>(style)][static_cast<std::size_t>(step - 1)];
        const ChordTones& tones = accompaniment_.tones;
        return source == 'B' ? tones.bassTone
                             : tones.chordTone[static_cast<std::size_t>(source - '1')];
    }

    CheckingMidiOut midi_;
    Sound sound_{midi_};
    Accompaniment accompaniment_;
    std::int16_t scroll_ = 0;
    std::optional<std::size_t> chord_;
    Tone tone_ = Tone::Standard;
    std::optional<int> style_;
    // The window timer: enabled when the window is created, with an initial period of 0.
    bool timerEnabled_ = true;
    int timerPeriod_ = 0;
    int tickNotes_ = 0;
    int tickPeriods_ = 0;
    int lastTickNote_ = 0;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::optional<std::uint8_t> byte() {
        if (at_ >= size_)
            return std::nullopt;
        return data_[at_++];
    }
    std::optional<std::uint16_t> word() {
        if (size_ - at_ < 2)
            return std::nullopt;
        const auto value = static_cast<std::uint16_t>(data_[at_] | data_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void run(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::optional<std::uint8_t> startup = in.byte();
    if (!startup)
        return;
    Window window((*startup & 1) != 0);
    long tickBudget = kMaxTicksPerInput;

    while (const std::optional<std::uint8_t> opcode = in.byte()) {
        switch (*opcode & 7) {
        case 0: {
            const auto code = in.word();
            if (!code)
                return;
            window.typeCharacter(static_cast<char16_t>(*code));
            break;
        }
        case 1: {
            const auto index = in.byte();
            if (!index)
                return;
            window.selectChord(*index % kChordTable.size());
            break;
        }
        case 2: {
            const auto tone = in.byte();
            if (!tone)
                return;
            window.selectTone(static_cast<Tone>(*tone % 3));
            break;
        }
        case 3: {
            const auto style = in.byte();
            if (!style)
                return;
            window.selectStyle(*style % kStyleCount);
            break;
        }
        case 4: {
            const auto value = in.word();
            if (!value)
                return;
            window.setScrollValue(static_cast<std::int16_t>(*value & 0x7FFF));
            break;
        }
        case 5:
            window.start();
            break;
        case 6:
            window.end();
            break;
        case 7: {
            const bool longRun = (*opcode & 0x10) != 0;
            const std::optional<std::uint16_t> count =
                longRun ? in.word() : std::optional<std::uint16_t>(in.byte());
            if (!count)
                return;
            window.ticks(1 + (longRun ? *count % 50'000 : *count), (*opcode & 8) != 0, tickBudget);
            break;
        }
        }
    }
}

} // namespace
} // namespace velmor

namespace velmor {
namespace {

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// A take's file: its header chunk and two track chunks, each as long as it says, each track
// ending with its end-of-track event.
VELMOR_UNTRACED void checkMidiFile(const std::string& file) {
    check(file.size() >= 14 && file.compare(0, 4, "MThd") == 0, "no MIDI file header");
    std::size_t at = 14;
    int tracks = 0;
    while (at < file.size()) {
        check(at + 8 <= file.size() && file.compare(at, 4, "MTrk") == 0, "no track chunk", at);
        const std::size_t length = bigEndian(file, at + 4);
        check(at + 8 + length <= file.size(), "a track runs past the file", at, length);
        check(length >= 3 &&
                  file.compare(at + 8 + length - 3, 3, std::string_view("\xFF\x2F\x00", 3)) == 0,
              "a track does not end with its end-of-track event", at);
        at += 8 + length;
        ++tracks;
    }
    check(tracks == 2, "the file does not have its two tracks", tracks);
}

void readAsJournal(const std::uint8_t* data, std::size_t size) {
    const std::string header = journalHeader(1'799'000'000'000'000);
    std::string bytes = header + std::string(reinterpret_cast<const char*>(data), size);
    for (const bool sealed : {false, true}) {
        if (sealed)
            for (std::size_t at = header.size(); at + kJournalRecordSize <= bytes.size();
                 at += kJournalRecordSize) {
                auto* record = reinterpret_cast<unsigned char*>(bytes.data() + at);
                record[0] = 0xA7;
                const auto sum = static_cast<std::uint32_t>(crc32(0L, record, 28));
                for (int i = 0; i < 4; ++i)
                    record[28 + i] = static_cast<unsigned char>(sum >> (8 * i));
            }
        const auto content = readJournal(bytes);
        check(content.has_value(), "a journal with a whole header was not read");
        check(content->take.events.size() * kJournalRecordSize + content->unread ==
                  bytes.size() - header.size(),
              "the records read and the bytes left do not add up");
        checkMidiFile(midiFileBytes(content->take));
    }
}

} // namespace
} // namespace velmor

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmor::run(data, size);
    velmor::readAsJournal(data, size);
    return 0;
}
