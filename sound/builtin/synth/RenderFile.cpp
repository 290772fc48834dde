// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/builtin/synth/RenderFile.h"

#include "sound/builtin/synth/FluidSetup.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmor::synth {

namespace {

// The player's and the renderer's own, deleted before the synthesizer they play.
struct PlayerDeleter {
    void operator()(fluid_player_t* player) const { delete_fluid_player(player); }
};
struct RendererDeleter {
    void operator()(fluid_file_renderer_t* renderer) const { delete_fluid_file_renderer(renderer); }
};

// Frames the file renderer writes at a time: FluidSynth's block is 64 frames, and what the
// player plays takes effect where a block begins, whatever this is.
constexpr int kPeriodFrames = 1024;
// How often progress is told: every second of audio or so.
constexpr int kProgressPeriods = 43;
// A take of an hour is a few megabytes; anything far larger is no take.
constexpr off_t kLargestMidiFile = 64 << 20;

std::string notReadable(const std::string& path, int error) {
    return path + " cannot be read (" + std::strerror(error) + ")";
}

std::uint32_t bigEndian(const char* bytes) {
    const auto byte = [bytes](int i) { return static_cast<std::uint32_t>(bytes[i] & 0xFF); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Whether the bytes are a Standard MIDI File as far as its chunks go: the header chunk, then
// at least one track chunk among chunks that each fit. What the chunks hold, FluidSynth's
// player reads.
bool hasTrack(const std::vector<char>& bytes) {
    constexpr std::size_t kChunkHead = 8; // its type and its length
    if (bytes.size() < kChunkHead + 6 || std::memcmp(bytes.data(), "MThd", 4) != 0 ||
        bigEndian(bytes.data() + 4) < 6)
        return false;
    for (std::size_t at = 0; bytes.size() - at >= kChunkHead;) {
        const std::uint64_t length = bigEndian(bytes.data() + at + 4);
        if (length > bytes.size() - at - kChunkHead)
            return false;
        if (at > 0 && std::memcmp(bytes.data() + at, "MTrk", 4) == 0)
            return true;
        at += kChunkHead + length;
    }
    return false;
}

// The whole of a MIDI file, or why it is none. Opens nothing but a regular file.
bool readMidiFile(const std::string& path, std::vector<char>& bytes, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENOENT ? path + " not found" : notReadable(path, errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        why = notReadable(path, errno);
    else if (!S_ISREG(info.st_mode))
        why = path + " is not a MIDI file (not a regular file)";
    else if (info.st_size > kLargestMidiFile)
        why = path + " is not a MIDI file (larger than 64 MB)";
    ok = why.empty();
    if (ok)
        bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = notReadable(path, errno);
            ok = false;
        }
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    if (ok && !hasTrack(bytes)) {
        why = path + " is not a MIDI file";
        ok = false;
    }
    return ok;
}

// The frames in the audio file, read back by libsndfile; negative when it cannot be read.
sf_count_t framesIn(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return -1;
    sf_close(file);
    return info.frames;
}

} // namespace

double renderMidiFile(const RenderJob& job, std::string& why) {
    std::vector<char> midi;
    if (!readMidiFile(job.midiFile, midi, why))
        return -1;

    FluidErrors errors;
    const FluidSettings settings(new_fluid_settings());
    const bool set =
        settings && applySoundSettings(settings.get(), kRenderRate) &&
        // The player's clock is the frames rendered, not the wall clock: faster than real time.
        fluid_settings_setstr(settings.get(), "player.timing-source", "sample") == FLUID_OK &&
        fluid_settings_setstr(settings.get(), "audio.file.name", job.audioFile.c_str()) ==
            FLUID_OK &&
        fluid_settings_setstr(settings.get(), "audio.file.type", job.type.c_str()) == FLUID_OK &&
        fluid_settings_setint(settings.get(), "audio.period-size", kPeriodFrames) == FLUID_OK;
    if (!set) {
        why = "FluidSynth refused its settings";
        return -1;
    }
    const FluidSynth synth(new_fluid_synth(settings.get()));
    if (!synth) {
        why = "FluidSynth could not be started";
        return -1;
    }
    if (loadSoundfont(synth.get(), job.soundfont, errors, why) == FLUID_FAILED)
        return -1;

    const std::unique_ptr<fluid_player_t, PlayerDeleter> player(new_fluid_player(synth.get()));
    if (!player || fluid_player_add_mem(player.get(), midi.data(), midi.size()) != FLUID_OK) {
        why = "FluidSynth's player could not be started";
        return -1;
    }
    errors.clear();
    std::unique_ptr<fluid_file_renderer_t, RendererDeleter> renderer(
        new_fluid_file_renderer(synth.get()));
    if (!renderer) {
        const std::string error = errors.last();
        why = "cannot write " + job.audioFile + (error.empty() ? "" : ": " + error);
        return -1;
    }

    // The file is read as it starts to play: a header it cannot read ends it at once.
    errors.clear();
    if (fluid_player_play(player.get()) != FLUID_OK) {
        why = job.midiFile + " is not a MIDI file";
        return -1;
    }
    std::int64_t periods = 0;
    const auto tell = [&] {
        if (!job.progress)
            return;
        const int total = fluid_player_get_total_ticks(player.get());
        const int tick = fluid_player_get_current_tick(player.get());
        const double played = fluid_player_get_status(player.get()) != FLUID_PLAYER_PLAYING ? 1.0
                              : total > 0 ? std::min(1.0, static_cast<double>(tick) / total)
                                          : 0.0;
        job.progress(static_cast<double>(periods) * kPeriodFrames / kRenderRate, played);
    };
    const auto renderPeriod = [&] {
        if (fluid_file_renderer_process_block(renderer.get()) != FLUID_OK)
            return false;
        if (++periods % kProgressPeriods == 0)
            tell();
        return true;
    };
    // FluidSynth's player plays on after the file's last event for as long as a voice sounds
    // (its pedals let go), then two seconds more. A note the file never ends could sound for
    // ever: kRenderTailSeconds after the last event, every note is let go.
    const auto tail = static_cast<std::int64_t>(kRenderTailSeconds * kRenderRate / kPeriodFrames);
    std::int64_t endedAt = -1; // the period the last event was played in
    bool written = true;
    bool started = false;
    while (written && fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING) {
        written = renderPeriod();
        if (!started) {
            // Read in the first block: a file it could not parse has left an error.
            started = true;
            if (const std::string error = errors.last(); !error.empty()) {
                why = job.midiFile + " is not a MIDI file (" + error + ")";
                return -1;
            }
        }
        // The file's length is known once it is read, in the first block.
        if (endedAt < 0 && fluid_player_get_current_tick(player.get()) >=
                               fluid_player_get_total_ticks(player.get()))
            endedAt = periods;
        else if (endedAt >= 0 && periods - endedAt == tail)
            fluid_synth_all_notes_off(synth.get(), -1);
    }
    if (!written) {
        const std::string error = errors.last();
        why = "cannot write " + job.audioFile + (error.empty() ? "" : ": " + error);
        return -1;
    }
    // Closed here: the encoder writes what it still holds, and the header.
    renderer.reset();
    const sf_count_t frames = periods * kPeriodFrames;
    if (framesIn(job.audioFile) != frames) {
        why = "cannot write " + job.audioFile + ": the file written does not read back whole";
        return -1;
    }
    tell();
    return static_cast<double>(frames) / kRenderRate;
}

} // namespace velmor::synth
