#include "app/QtPlatform.h"
#include "app/Startup.h"
#include "sound/SystemMidiOut.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char** argv) {
    if (!haveDisplay()) {
        std::fprintf(stderr, "velmor: no display found (DISPLAY is not set); "
                             "start it from a desktop session\n");
        return EXIT_FAILURE;
    }
    // The MIDI ports are listed while the toolkit starts.
    auto midi = velmor::makeSystemMidiOut();
    // The program takes no command line: only the name is passed on to the toolkit.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR"));
    QApplication::setApplicationDisplayName(QStringLiteral("VELMOR"));
    // The desktop entry's name (packaging/velmor.desktop): it is the Wayland app_id, by which
    // docks and task bars find the entry's icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmor"));

    velmor::Sound sound(*midi);
    velmor::QtPlatform platform;
    auto window = velmor::startVelmor(sound, platform);
    if (!window)
        return EXIT_SUCCESS;
    return QApplication::exec();
}
