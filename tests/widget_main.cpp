// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Runs the window tests inside one QApplication on the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR"));
    QApplication::setApplicationDisplayName(QStringLiteral("VELMOR"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
