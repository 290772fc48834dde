// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/QtPlatform.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace velmor {

void QtPlatform::beep() {
    QApplication::beep();
}

void QtPlatform::messageBox(const std::string& text, BoxStyle style, const std::string& title) {
    const QString caption =
        title.empty() ? QApplication::applicationDisplayName() : QString::fromStdString(title);
    QMessageBox box(style == BoxStyle::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                    caption, QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void QtPlatform::endProgram(int exitStatus) {
    // Immediate: no further window event may run, not even the window's own close.
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

} // namespace velmor
