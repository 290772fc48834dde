// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SoundWarning.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace velmor {

namespace {

// org.freedesktop.Notifications.Notify, sent without waiting for its reply: a desktop
// without a notification service must not hold the program up.
void notify(const QString& line) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // "VELMOR lost its sound: <why>; <what brings it back>": the summary is what comes
    // before the first ": ", the body the rest; a line without one is all summary.
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    const QString summary = colon < 0 ? line : line.left(colon);
    QString body = colon < 0 ? QString() : line.mid(colon + 2);
    if (!body.isEmpty())
        body[0] = body[0].toUpper();
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    message << QStringLiteral("VELMOR") << 0u << QStringLiteral("io.github.velmor.Velmor")
            << summary << body << QStringList() << QVariantMap() << -1;
    message.setAutoStartService(true);
    bus.send(message);
}

} // namespace

void tellSoundWarning(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (::isatty(STDERR_FILENO))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    const QString text = QString::fromStdString(line);
    QMetaObject::invokeMethod(
        app, [text] { notify(text); }, Qt::QueuedConnection);
}

} // namespace velmor
