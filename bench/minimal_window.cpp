// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The floors for start-up, memory and the accompaniment's CPU time: the least a Qt Widgets
// program does to show one empty window the size of VELMOR's.
//
// Usage: velmor_minimal_window [--text] [PERIOD_MS SECONDS]
// With --text the window draws one line in VELMOR's serif font ("Times New Roman", 9 pt, as
// its captions ask for it): what any window with text pays to fontconfig and FreeType.
// With a period it also restarts a Qt::PreciseTimer of that period at every tick, as the
// window's timer is restarted, and does nothing else; after SECONDS it prints the error
// |gap - period| of every step in microseconds, one per line, on stdout, and its CPU time as a
// share of one core on stderr, and ends.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Window : public QWidget {
public:
    explicit Window(bool withText) : withText_(withText) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!withText_)
            return;
        QFont font(QStringLiteral("Times New Roman"));
        font.setPointSizeF(9.0);
        QPainter painter(this);
        painter.setFont(font);
        painter.drawText(8, 20, QStringLiteral("VELMOR: one line of text"));
    }

private:
    bool withText_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    if (withText) {
        --argc;
        ++argv;
    }
    Window window(withText);
    window.setWindowTitle(withText ? QStringLiteral("VELMOR minimal text")
                                   : QStringLiteral("VELMOR minimal"));
    window.setFixedSize(672, 210);
    window.show();
    if (argc != 3)
        return QApplication::exec();

    const int periodMs = std::atoi(argv[1]);
    const std::chrono::duration<double> duration(std::atof(argv[2]));
    using Clock = std::chrono::steady_clock;
    std::vector<double> errors;
    errors.reserve(static_cast<std::size_t>(duration.count() * 1000.0 / periodMs) + 1000);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    Clock::time_point start;
    Clock::time_point previous;
    double cpuStart = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        errors.push_back(std::chrono::duration<double, std::micro>(now - previous).count() -
                         periodMs * 1000.0);
        previous = now;
        timer.start(periodMs);
        if (now - start >= duration)
            QCoreApplication::exit(0);
    });
    // Measured from the first tick on, once the window is up and drawn.
    QTimer::singleShot(500, [&] {
        start = previous = Clock::now();
        cpuStart = cpuSeconds();
        timer.start(periodMs);
    });
    QApplication::exec();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(previous - start).count();
    for (const double e : errors)
        std::printf("%.3f\n", e < 0 ? -e : e);
    std::fprintf(stderr, "%.4f\n", 100.0 * cpu / wall);
    return EXIT_SUCCESS;
}
