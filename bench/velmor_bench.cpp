// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program for the benchmarks, started as app/main.cpp starts it (startProgram), with
// every message timestamped where it is handed to the MIDI layer, every button release
// and key press timestamped where Qt takes it from the X connection, the moments of the
// start-up and the note keys' releases and paints recorded, and the accompaniment scripted
// in-process. The harness sends commands through a FIFO, one per line:
//   phase NAME | end NAME                 marks in the log
//   steps VALUE COUNT SECONDS NAME        plays until COUNT notes and SECONDS have passed
//   flood COUNT                           COUNT keys' notes at once, as fast as they go; writes
//                                         the moment each was sent into OUT_DIR/flood
//   quit                                  writes OUT_DIR/log.txt and ends
// "done ready" in OUT_DIR/status says the window is up; each command that finishes later
// (steps, quit) appends "done NAME" there.
//
// Usage: velmor_bench CONTROL_FIFO OUT_DIR
#include "app/MainWindow.h"
#include "app/NoteKeyButton.h"
#include "app/StartProgram.h"
#include "tests/support/ProcStats.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmor::bench {
namespace {

using test::formatSample;
using test::ProcSample;
using test::sampleProcess;
using test::steadyNowNs;

struct NoteRecord {
    std::int64_t ns;
    std::uint32_t message;
    int period; // the timer's period right after the tick that played it; -1: not a tick
};

struct InputRecord {
    std::int64_t ns;
    char kind; // 'B' button release, 'K' key press
};

// Everything the run records, kept in memory until the end so that writing costs nothing
// while it is measured.
struct Log {
    Log() {
        notes.reserve(200000);
        ticks.reserve(200000);
        inputs.reserve(20000);
        keyEvents.reserve(20000);
    }
    std::vector<NoteRecord> notes;
    std::vector<std::int64_t> ticks;
    std::vector<InputRecord> inputs;
    // What a note key receives: 'R' its mouse release, 'P' the start of a paint.
    std::vector<InputRecord> keyEvents;
    std::vector<std::string> marks;
    // Moments of the start-up, in order.
    std::vector<std::pair<std::string, std::int64_t>> startup;
};

// The system's MIDI output, each short message stamped on the way in.
class TimedMidiOut final : public MidiOut {
public:
    TimedMidiOut(MidiOut& inner, Log& log) : inner_(inner), log_(log) {}

    std::function<void()> onNote;

    // The load sequence's first step: the window's controls have been built by then.
    std::int16_t midiOutGetNumDevs() override {
        log_.startup.emplace_back("controls", steadyNowNs());
        const std::int16_t count = inner_.midiOutGetNumDevs();
        log_.startup.emplace_back("midi_list", steadyNowNs());
        return count;
    }
    std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t deviceId, std::uint32_t callback,
                              std::uint32_t instance, std::uint32_t flags) override {
        const std::uint32_t result =
            inner_.midiOutOpen(handle, deviceId, callback, instance, flags);
        log_.startup.emplace_back("midi_open", steadyNowNs());
        return result;
    }
    std::uint32_t send(MidiHandle handle, const MidiMessage& message) override {
        log_.notes.push_back({steadyNowNs(), toShortMessage(message), -1});
        const std::uint32_t result = inner_.send(handle, message);
        if (onNote)
            onNote();
        return result;
    }
    std::uint32_t midiOutReset(MidiHandle handle) override { return inner_.midiOutReset(handle); }
    std::uint32_t midiOutClose(MidiHandle handle) override { return inner_.midiOutClose(handle); }

private:
    MidiOut& inner_;
    Log& log_;
};

// Sees each X event before Qt translates it.
class InputProbe final : public QAbstractNativeEventFilter {
public:
    explicit InputProbe(Log& log) : log_(log) {
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* connection = x11->connection();
            const char name[] = "XInputExtension";
            auto* reply = xcb_query_extension_reply(
                connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
            if (reply && reply->present)
                xinputOpcode_ = reply->major_opcode;
            std::free(reply);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t type = event->response_type & 0x7f;
        char kind = 0;
        if (type == XCB_BUTTON_RELEASE)
            kind = 'B';
        else if (type == XCB_KEY_PRESS)
            kind = 'K';
        else if (type == XCB_GE_GENERIC && xinputOpcode_ >= 0) {
            // Qt takes the pointer through XInput 2: XI_KeyPress 2, XI_ButtonRelease 5.
            const auto* ge = static_cast<const xcb_ge_generic_event_t*>(message);
            if (ge->extension == xinputOpcode_ && ge->event_type == 5)
                kind = 'B';
            else if (ge->extension == xinputOpcode_ && ge->event_type == 2)
                kind = 'K';
        }
        if (kind != 0)
            log_.inputs.push_back({steadyNowNs(), kind});
        return false;
    }

private:
    Log& log_;
    int xinputOpcode_ = -1;
};

// The release and the paints of the note keys, to see where a click's time goes.
class KeyProbe final : public QObject {
public:
    explicit KeyProbe(Log& log) : log_(log) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease)
            log_.keyEvents.push_back({steadyNowNs(), 'R'});
        else if (event->type() == QEvent::Paint)
            log_.keyEvents.push_back({steadyNowNs(), 'P'});
        return false;
    }

private:
    Log& log_;
};

// The window's serif font as its captions ask for it (app/MainWindow.cpp): fontconfig's match
// and FreeType's face, which a process loads once.
void resolveSerifFont() {
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(9.0);
    static_cast<void>(QFontMetrics(font).horizontalAdvance(QStringLiteral("VELMOR")));
}

class Script : public QObject {
public:
    Script(MainWindow& window, TimedMidiOut& midi, const Sound& sound, Log& log, std::string outDir)
        : window_(window), sound_(sound), log_(log), outDir_(std::move(outDir)) {
        midi.onNote = [this] { noteSent(); };
        // Connected after the window's own handler, so it reads the period the tick set.
        connect(&window_.Timer1(), &WindowTimer::tick, this, [this] {
            log_.ticks.push_back(steadyNowNs());
            if (log_.notes.size() > notesAtLastTick_ && window_.Timer1().enabled())
                log_.notes.back().period = window_.Timer1().interval();
            notesAtLastTick_ = log_.notes.size();
        });
    }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "phase" || verb == "end") {
            std::string name;
            in >> name;
            mark(verb == "phase" ? "P" : "E", name);
        } else if (verb == "steps") {
            int value = 0;
            double seconds = 0;
            in >> value >> steps_.count >> seconds >> steps_.name;
            steps_.minNs = static_cast<std::int64_t>(seconds * 1e9);
            startSteps(value);
        } else if (verb == "flood") {
            int count = 0;
            in >> count;
            flood(count);
        } else if (verb == "quit") {
            writeLog();
            reply("quit");
            // Not quit(): that closes the window first, which runs the shutdown and its box.
            QCoreApplication::exit(0);
        }
    }

private:
    template <class T> T* control(const char* name) const {
        return window_.findChild<T*>(QString::fromLatin1(name));
    }

    void mark(const char* what, const std::string& name) {
        log_.marks.push_back(std::string(what) + " " + name + " " + std::to_string(steadyNowNs()));
    }

    void reply(const std::string& name) {
        std::ofstream(outDir_ + "/status", std::ios::app) << "done " << name << '\n';
    }

    void startSteps(int value) {
        control<QAbstractButton>("optC")->click();
        control<QAbstractButton>("optPerformance(0)")->click(); // style "1": one note a step
        control<QScrollBar>("HScroll1")->setValue(value);
        steps_.firstNote = log_.notes.size();
        steps_.ending = false;
        steps_.active = true;
        before_ = sampleProcess(getpid());
        steps_.startNs = steadyNowNs();
        mark("P", steps_.name);
        control<QAbstractButton>("cmdMelodyStart")->click();
    }

    // The keys' own send, PlayNote, over two octaves from middle C.
    void flood(int count) {
        std::vector<std::int64_t> sent(static_cast<std::size_t>(std::max(count, 0)));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            sound_.PlayNote(static_cast<std::int16_t>(i % 24));
            sent[i] = steadyNowNs();
        }
        std::ofstream out(outDir_ + "/flood");
        for (const std::int64_t ns : sent)
            out << ns << '\n';
        out.close();
        reply("flood");
    }

    void noteSent() {
        if (!steps_.active || steps_.ending)
            return;
        const std::size_t played = log_.notes.size() - steps_.firstNote;
        if (played < static_cast<std::size_t>(steps_.count) ||
            steadyNowNs() - steps_.startNs < steps_.minNs)
            return;
        steps_.ending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                control<QAbstractButton>("cmdMelodyEnd")->click();
                const ProcSample after = sampleProcess(getpid());
                mark("E", steps_.name);
                steps_.active = false;
                std::ofstream(outDir_ + "/" + steps_.name + ".before") << formatSample(before_);
                std::ofstream(outDir_ + "/" + steps_.name + ".after") << formatSample(after);
                reply(steps_.name);
            },
            Qt::QueuedConnection);
    }

    void writeLog() const {
        std::ofstream out(outDir_ + "/log.txt");
        for (const NoteRecord& n : log_.notes)
            out << "N " << n.ns << ' ' << n.message << ' ' << n.period << '\n';
        for (const std::int64_t t : log_.ticks)
            out << "T " << t << '\n';
        for (const InputRecord& i : log_.inputs)
            out << "I " << i.ns << ' ' << i.kind << '\n';
        for (const InputRecord& k : log_.keyEvents)
            out << "K " << k.ns << ' ' << k.kind << '\n';
        for (const std::string& m : log_.marks)
            out << m << '\n';
        for (const auto& [name, ns] : log_.startup)
            out << "S " << name << ' ' << ns << '\n';
    }

    struct Steps {
        bool active = false;
        bool ending = false;
        int count = 0;
        std::int64_t minNs = 0;
        std::int64_t startNs = 0;
        std::size_t firstNote = 0;
        std::string name;
    };

    MainWindow& window_;
    const Sound& sound_;
    Log& log_;
    std::string outDir_;
    std::size_t notesAtLastTick_ = 0;
    Steps steps_;
    ProcSample before_;
};

} // namespace
} // namespace velmor::bench

int main(int argc, char** argv) {
    using namespace velmor;
    using namespace velmor::bench;
    Log log;
    log.startup.emplace_back("main", steadyNowNs());
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmor_bench CONTROL_FIFO OUT_DIR\n");
        return EXIT_FAILURE;
    }
    const std::string fifoPath = argv[1];
    const std::string outDir = argv[2];

    // The program's own start, with its MIDI output wrapped and its moments marked: the
    // toolkit, the window's serif font (resolved here, before the window asks for it, so that
    // its part can be told from the controls'), the controls built, the MIDI ports listed and
    // the output opened, the window shown.
    std::unique_ptr<TimedMidiOut> timed;
    StartWatch watch;
    watch.mark = [&log](std::string_view moment) {
        log.startup.emplace_back(std::string(moment), steadyNowNs());
        if (moment == "toolkit") {
            resolveSerifFont();
            log.startup.emplace_back("font", steadyNowNs());
        }
    };
    watch.playTo = [&](MidiOut& output) -> MidiOut& {
        timed = std::make_unique<TimedMidiOut>(output, log);
        return *timed;
    };
    // No MIDI keyboard input: it opens after the first frame, outside every figure taken
    // here, and "quit" ends the program without the shutdown that would close its client.
    Options options;
    options.midiIn = false;
    Program program;
    startProgram(program, options, watch);
    if (program.status)
        return *program.status;
    MainWindow* window = program.window.get();
    QMetaObject::invokeMethod(
        window, [&log] { log.startup.emplace_back("event_loop", steadyNowNs()); },
        Qt::QueuedConnection);

    KeyProbe keyProbe(log);
    for (NoteKeyButton* key : window->findChildren<NoteKeyButton*>())
        key->installEventFilter(&keyProbe);

    InputProbe probe(log);
    program.app->installNativeEventFilter(&probe);
    Script script(*window, *timed, *program.sound, log, outDir);

    // Read and write: the FIFO then always has a writer, and never reports end of file.
    const int fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0) {
        std::perror("velmor_bench: control FIFO");
        return EXIT_FAILURE;
    }
    std::string pending;
    QSocketNotifier notifier(fifo, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[512];
        ssize_t got = 0;
        while ((got = read(fifo, buffer, sizeof buffer)) > 0)
            pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline = 0;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            script.command(line);
        }
    });
    std::ofstream(outDir + "/status", std::ios::app) << "done ready\n";
    const int status = QApplication::exec();
    close(fifo);
    return status;
}
