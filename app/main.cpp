// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/AfterFirstFrame.h"
#include "app/CommandLine.h"
#include "app/QtPlatform.h"
#include "app/SoundWarning.h"
#include "app/Startup.h"
#include "sound/MidiInput.h"
#include "sound/QuietLibraries.h"
#include "sound/SystemMidiOut.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
int printOutputList(const velmor::SystemMidiSettings& settings, bool midiIn) {
    const velmor::OutputList list = velmor::listOutputs(settings);
    if (!list.problem.empty())
        return velmor::printReply({2, true, "velmor: " + list.problem + "\n"});
    std::string text = velmor::outputListText(list.entries, list.played);
    if (midiIn)
        text += velmor::sourceListText(velmor::listMidiSources());
    const int status = velmor::printReply({0, false, text});
    for (const std::string& note : list.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // --help, --version and a mistake are answered before anything starts: no display, no
    // MIDI ports, no synthesizer.
    const velmor::CommandLine command = velmor::parseCommandLine(argc, argv);
    if (command.reply)
        return velmor::printReply(*command.reply);
    const velmor::Options& options = command.options;
    // Before any thread starts: the sound libraries' message handlers are process-wide.
    velmor::quietSoundLibraries();
    velmor::SystemMidiSettings midiSettings;
    midiSettings.soundfont = options.soundfont;
    midiSettings.output = options.output;
    // The list needs no display either, and opens no port.
    if (options.listOutputs)
        return printOutputList(midiSettings, options.midiIn);

    // The MIDI ports are listed while the toolkit starts; an output asked for by name is
    // found first, so that a name that finds none ends the program before anything shows,
    // with or without a display.
    const bool display = haveDisplay();
    std::unique_ptr<velmor::SystemMidiOut> midi;
    if (display || options.output) {
        midiSettings.warn = velmor::tellSoundWarning;
        midi = velmor::makeSystemMidiOut(std::move(midiSettings));
    }
    if (options.output)
        if (const auto problem = midi->outputProblem())
            return velmor::printReply({2, true, "velmor: " + *problem + "\n"});
    if (!display) {
        std::fprintf(stderr, "velmor: no display found (DISPLAY is not set); "
                             "start it from a desktop session\n");
        std::fflush(stderr);
        // What was opened ahead is not closed: the process ends here.
        std::_Exit(EXIT_FAILURE);
    }
    // The toolkit never sees the user's arguments, only a name, the desktop entry's rather
    // than the file's: on X11 it is the instance part of WM_CLASS, by which docks and
    // task bars find the entry, whatever the file is called.
    static char name[] = "velmor";
    static char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("VELMOR"));
    QApplication::setApplicationDisplayName(QStringLiteral("VELMOR"));
    // The application's id, the desktop entry's name (packaging/io.github.velmor.Velmor.desktop):
    // it is the Wayland app_id, by which docks and task bars find the entry's icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.velmor.Velmor"));

    velmor::Sound sound(*midi);
    velmor::QtPlatform platform;
    auto window = velmor::startVelmor(sound, platform);
    if (!window) // the output chosen did not open; the box has said so
        return EXIT_FAILURE;
    // The built-in synthesizer, when it plays, loads once the first frame is out; then the
    // MIDI keyboards are connected.
    new velmor::AfterFirstFrame(window.get(), [&midi, &window, &options] {
        midi->startSynth();
        if (!options.midiIn)
            return;
        velmor::MidiInputSettings input;
        input.outputAddress = midi->openAddress();
        input.tell = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        window->playFrom(velmor::openMidiInput(std::move(input)), options.split);
    });
    return QApplication::exec();
}
