// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Writes the installed icons from the face the window itself draws: one PNG per size given,
// named velmor-<size>.png, and velmor.svg, all into one folder.
#include "app/Icon.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return EXIT_FAILURE;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString path = QStringLiteral("%1/velmor-%2.png").arg(folder).arg(size);
        if (size <= 0 || !velmor::velmorIconImage(size).save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
            return EXIT_FAILURE;
        }
    }
    QFile svg(folder + QStringLiteral("/velmor.svg"));
    const QByteArray document = velmor::velmorIconSvg();
    if (!svg.open(QIODevice::WriteOnly) || svg.write(document) != document.size()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(svg.fileName()));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
