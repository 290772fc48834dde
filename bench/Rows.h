// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A table's row as FigureList.def gives it on its figure's line, and its cells worked out from
// the figures measured: the value, the floor and ratio, the target and the verdict.

#include "bench/Report.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor::bench {

// How a row shows its figure: by the figure's kind, in words, or as a row of its own.
enum class Show {
    figure,
    words,
    startup,      // exec to first frame, with the minimal windows beside it
    parts,        // where the start-up's time goes
    lessShared,   // the resident memory less what libjack maps from the server
    back,         // the sound back after the server returns
    flood,        // a flood's drop count against its range (the module)
    programFlood, // the same for the program, with its exit status
    scheduling,   // an audio thread's scheduling
    keyboard,     // a MIDI keyboard's note to sound
    chord,        // a left-hand chord to the accompaniment
    render,       // a render's speed in times real time, beside the other renderer's
    takesKept,    // key to sound with the takes kept, against the --no-takes run's spread
    journal,      // the take's journal behind a note
};

// The fields of a ROW line (FigureList.def says what each means).
struct Line {
    Show show = Show::figure;
    const char* value = nullptr;
    const char* counted = "notes";
    const char* unit = "";
    const char* target = nullptr;
    double limit = 0;
    std::optional<Figure> per = std::nullopt;
    double times = 1;
    std::optional<Figure> floor = std::nullopt;
    double floorTimes = 0;
    std::optional<Figure> also = std::nullopt;
    std::optional<Figure> why = std::nullopt;
    std::chrono::seconds within{0};
};

// A row's cells, every one a phrase.
struct Row {
    std::string figure;
    std::string value = "not measured";
    std::string floor = "-";
    std::string ratio = "-";
    std::string target = "-";
    std::string met = "-";
};

// The rows of the table `table` (sound, midi, keyboard, takes, render), in FigureList.def's order.
std::vector<Row> rows(const std::string& table);

} // namespace velmor::bench
