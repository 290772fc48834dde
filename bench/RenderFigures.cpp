// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/Figures.h"

#include "bench/Plan.h"
#include "bench/Report.h"
#include "sound/builtin/Soundfont.h"
#include "tests/support/AudioFile.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/SmfFile.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor::bench {

namespace {

// What a player leaves after three minutes of playing over the accompaniment.
constexpr double kTakeSeconds = 180;

// One render: the wall-clock seconds it took and the seconds of audio it wrote; nullopt when
// it failed (said in a progress line).
struct Rendered {
    double took;
    double audio;
};

std::optional<Rendered> timed(const std::vector<std::string>& command, const std::string& out) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto run = test::runProgram(command, {}, std::chrono::minutes(5));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!run || run->status != 0) {
        progress(command[0] + " failed: " + (run ? run->err : std::string("it did not return")));
        return std::nullopt;
    }
    std::string why;
    const auto audio = test::readAudioFile(out, why);
    if (!audio || audio->rate <= 0) {
        progress(out + " does not read: " + why);
        return std::nullopt;
    }
    return Rendered{took, static_cast<double>(audio->left.size()) / audio->rate};
}

// The median run's figures: seconds taken, audio written, times real time.
void reportRuns(const std::vector<Rendered>& runs, Figure took, Figure audio, Figure speed) {
    std::vector<double> speeds, tooks, audios;
    for (const Rendered& run : runs) {
        speeds.push_back(run.audio / run.took);
        tooks.push_back(run.took);
        audios.push_back(run.audio);
    }
    report(speed, percentile(speeds, 50));
    report(took, percentile(tooks, 50));
    report(audio, percentile(audios, 50));
}

} // namespace

void renderFigures() {
    const auto soundfont = chooseSoundfont(std::nullopt).path;
    if (!soundfont) {
        progress("render: no General MIDI soundfont installed");
        return;
    }
    test::TempDir dir;
    const std::string take = dir.path() + "/take.mid";
    if (!test::writeBytes(take, test::smfBytes(test::playedTake(kTakeSeconds)))) {
        progress("render: cannot write " + take);
        return;
    }
    progress("render: a " + number(kTakeSeconds) + " s take to FLAC with " + *soundfont + ", " +
             std::to_string(plan.renderRuns) + " runs each of velmor --render and fluidsynth -F");
    const std::string out = dir.path() + "/take.flac";
    const std::vector<std::string> velmor = {VELMOR_BINARY, "--render",    take,
                                             out,           "--soundfont", *soundfont};
    // FluidSynth with the built-in's settings (sound/builtin/synth/FluidSetup.cpp): no reverb
    // or chorus, gain 0.5, samples loaded as presets need them, one core; 44100 Hz, 16 bits.
    const std::string fluidOut = dir.path() + "/fluidsynth.flac";
    const std::vector<std::string> fluidsynth = {"fluidsynth", "-n",
                                                 "-i",         "-q",
                                                 "-F",         fluidOut,
                                                 "-T",         "flac",
                                                 "-r",         "44100",
                                                 "-R",         "0",
                                                 "-C",         "0",
                                                 "-g",         "0.5",
                                                 "-o",         "synth.dynamic-sample-loading=1",
                                                 "-o",         "synth.cpu-cores=1",
                                                 *soundfont,   take};
    std::vector<Rendered> ours, theirs;
    // Taking turns, so that both meet the machine alike.
    for (int run = 0; run < plan.renderRuns; ++run) {
        if (const auto rendered = timed(velmor, out))
            ours.push_back(*rendered);
        if (const auto rendered = timed(fluidsynth, fluidOut))
            theirs.push_back(*rendered);
    }
    report(Figure::render_take_seconds, kTakeSeconds);
    report(Figure::render_runs, static_cast<double>(ours.size()));
    reportRuns(ours, Figure::render_velmor_seconds, Figure::render_velmor_audio_seconds,
               Figure::render_velmor_speed);
    reportRuns(theirs, Figure::render_fluidsynth_seconds, Figure::render_fluidsynth_audio_seconds,
               Figure::render_fluidsynth_speed);
}

} // namespace velmor::bench
