// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/StartProgram.h"

#include "app/AfterFirstFrame.h"
#include "app/EndOnSignal.h"
#include "app/SoundWarning.h"
#include "app/Startup.h"
#include "sound/MidiInput.h"
#include "sound/QuietLibraries.h"
#include "sound/builtin/RenderTake.h"
#include "takes/TakeFolder.h"

#include <QKeySequence>
#include <QShortcut>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velmor {
namespace {

// Qt aborts without a display; say so in one line instead.
bool haveDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// --list-outputs: the list on standard output, the lines about it on standard error.
int printOutputList(const SystemMidiSettings& settings, bool midiIn) {
    const OutputList list = listOutputs(settings);
    if (!list.problem.empty())
        return printReply({2, true, "velmor: " + list.problem + "\n"});
    std::string text = outputListText(list.entries, list.played);
    if (midiIn)
        text += sourceListText(listMidiSources());
    const int status = printReply({0, false, text});
    for (const std::string& note : list.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    return status;
}

void tellLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Where a take goes that neither its folder nor the music folder takes.
std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/velmor-takes";
}

TakeSettings takeSettings(const Options& options) {
    TakeSettings settings;
    // A folder given relative to where the program started stays that one.
    settings.folder = defaultTakesFolder();
    if (options.takes) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::absolute(*options.takes, error);
        settings.folder = error ? *options.takes : folder.string();
    }
    settings.savedFolder = savedTakesFolder();
    settings.lastResort = temporaryFolder();
    settings.tell = tellLine;
    return settings;
}

} // namespace

void startProgram(Program& program, const Options& options, const StartWatch& watch) {
    const auto mark = [&watch](std::string_view moment) {
        if (watch.mark)
            watch.mark(moment);
    };
    // A render needs no display, no MIDI port and no sound server.
    if (options.render) {
        program.status =
            renderTake({options.render->midiFile, options.render->audioFile, options.soundfont});
        return;
    }
    // Before any thread starts: the sound libraries' message handlers are process-wide.
    quietSoundLibraries();
    SystemMidiSettings midiSettings;
    midiSettings.soundfont = options.soundfont;
    midiSettings.output = options.output;
    // The list needs no display either, and opens no port.
    if (options.listOutputs) {
        program.status = printOutputList(midiSettings, options.midiIn);
        return;
    }

    // The MIDI ports are listed while the toolkit starts; an output asked for by name is
    // found first, so that a name that finds none ends the program before anything shows,
    // with or without a display.
    const bool display = haveDisplay();
    if (display || options.output) {
        midiSettings.warn = tellSoundWarning;
        program.midi = makeSystemMidiOut(std::move(midiSettings));
    }
    if (options.output)
        if (const auto problem = program.midi->outputProblem()) {
            program.status = printReply({2, true, "velmor: " + *problem + "\n"});
            return;
        }
    if (!display) {
        std::fprintf(stderr, "velmor: no display found (DISPLAY is not set); "
                             "start it from a desktop session\n");
        std::fflush(stderr);
        // What was opened ahead is not closed: the process ends here.
        std::_Exit(EXIT_FAILURE);
    }
    // The toolkit never sees the user's arguments, only a name, the desktop entry's rather
    // than the file's: on X11 it is the instance part of WM_CLASS, by which docks and
    // task bars find the entry, whatever the file is called. Qt keeps both for as long as
    // the application lives.
    static char name[] = "velmor";
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    program.app = std::make_unique<QApplication>(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("VELMOR"));
    QApplication::setApplicationDisplayName(QStringLiteral("VELMOR"));
    // The application's id, the desktop entry's name (packaging/io.github.velmor.Velmor.desktop):
    // it is the Wayland app_id, by which docks and task bars find the entry's icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.velmor.Velmor"));
    mark("toolkit");

    MidiOut* output = watch.playTo ? &watch.playTo(*program.midi) : program.midi.get();
    // Everything that leaves for the output is kept from here on.
    if (options.keepTakes) {
        program.takes = std::make_unique<TakeRecorder>(*output, takeSettings(options));
        output = program.takes.get();
    }
    // A signal ends the program through its shutdown, from the first box on.
    // It leaves the sound servers nothing of the program's either.
    endOnSignal([&program] {
        if (program.window)
            program.window->endOnSignal();
        else if (program.takes)
            program.takes->end();
    });
    program.sound = std::make_unique<Sound>(*output);
    program.platform = std::make_unique<QtPlatform>();
    program.window = startVelmor(*program.sound, *program.platform);
    if (!program.window) { // the output chosen did not open; the box has said so
        program.status = EXIT_FAILURE;
        return;
    }
    if (TakeRecorder* takes = program.takes.get()) {
        program.window->keepMarksIn(takes);
        auto* save = new QShortcut(QKeySequence::Save, program.window.get());
        QObject::connect(save, &QShortcut::activated, program.window.get(),
                         [takes] { takes->saveSoFar(); });
    }
    mark("window");
    // The built-in synthesizer, when it plays, loads once the first frame is out; then the
    // MIDI keyboards are connected.
    SystemMidiOut* midi = program.midi.get();
    MainWindow* window = program.window.get();
    new AfterFirstFrame(window, [midi, window, midiIn = options.midiIn, split = options.split,
                                 syncStart = options.syncStart] {
        midi->startSynth();
        if (!midiIn)
            return;
        MidiInputSettings input;
        input.outputAddress = midi->openAddress();
        input.tell = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        window->playFrom(openMidiInput(std::move(input)), split, syncStart);
    });
}

} // namespace velmor
