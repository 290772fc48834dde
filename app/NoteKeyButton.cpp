// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/NoteKeyButton.h"

#include "keys/NoteName.h"
#include "sound/NoteMessage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace velmor {
namespace {

// A caption wrapped to the key's width as a button wraps it: the leading blanks fill as
// many lines as they need, and the syllable stands on the line after them.
QString wrappedCaption(const QString& caption, const QFontMetrics& metrics, int width) {
    const QString word = caption.trimmed();
    if (metrics.horizontalAdvance(caption) <= width || word.isEmpty())
        return caption;
    const qsizetype blanks = caption.indexOf(word);
    const qsizetype perLine =
        std::max<qsizetype>(1, width / std::max(1, metrics.horizontalAdvance(QLatin1Char(' '))));
    const qsizetype blankLines = (blanks + perLine - 1) / perLine;
    return QStringLiteral(" \n").repeated(blankLines) + word;
}

// A push button's two-line bevel around its face, raised or pressed, in the colours of
// qDrawWinButton. Every line is one pixel of the window wide, not one of the screen, so that
// at a scale of two the key is its own picture at twice the size, the face's edges included.
void drawBevel(QPainter& painter, const QRect& r, const QPalette& palette, bool sunken,
               const QBrush& face) {
    const QColor outerLit = sunken ? palette.shadow().color() : palette.light().color();
    const QColor outerShade = sunken ? palette.light().color() : palette.shadow().color();
    const QColor innerLit = sunken ? palette.dark().color() : palette.button().color();
    const QColor innerShade = sunken ? palette.button().color() : palette.dark().color();
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    // The lit sides stop short of the far corners, which belong to the shaded sides.
    painter.fillRect(QRect(x, y, 1, h - 1), outerLit);
    painter.fillRect(QRect(x, y, w - 1, 1), outerLit);
    painter.fillRect(QRect(x, y + h - 1, w, 1), outerShade);
    painter.fillRect(QRect(x + w - 1, y, 1, h), outerShade);
    painter.fillRect(QRect(x + 1, y + 1, 1, h - 3), innerLit);
    painter.fillRect(QRect(x + 1, y + 1, w - 3, 1), innerLit);
    painter.fillRect(QRect(x + 1, y + h - 2, w - 2, 1), innerShade);
    painter.fillRect(QRect(x + w - 2, y + 1, 1, h - 2), innerShade);
    painter.fillRect(r.adjusted(2, 2, -2, -2), face);
}

} // namespace

NoteKeyButton::NoteKeyButton(const NoteKey& key, QWidget* parent)
    : QAbstractButton(parent), key_(key) {
    setObjectName(QString::fromLatin1(key.name.data(), static_cast<int>(key.name.size())));
    setText(QString::fromLatin1(key.caption.data(), static_cast<int>(key.caption.size())));
    // A screen reader speaks the key's note ("C4", "F sharp 3"), not its caption, which
    // most keys lack.
    setAccessibleName(QString::fromStdString(noteName(kMiddleC + key.offset)));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!releasedByMouse_)
            emit struck();
    });
    if (!key.caption.empty()) {
        QFont font(QStringLiteral("Times New Roman"));
        font.setPointSizeF(8.25);
        font.setWeight(QFont::Normal);
        font.setItalic(false);
        setFont(font);
    }
}

QColor NoteKeyButton::faceColour() const {
    // Plain white and black, whatever the desktop's colour scheme.
    return key_.colour == KeyColour::White ? QColor(Qt::white) : QColor(Qt::black);
}

void NoteKeyButton::setHeld(bool held) {
    if (held == held_)
        return;
    held_ = held;
    update();
}

void NoteKeyButton::mouseReleaseEvent(QMouseEvent* event) {
    // A release over the pressed key is its click. The note goes out first: the button
    // repaints itself before it reports the click, and the note must not wait for that.
    releasedByMouse_ =
        event->button() == Qt::LeftButton && isDown() && hitButton(event->position().toPoint());
    if (releasedByMouse_)
        emit struck();
    QAbstractButton::mouseReleaseEvent(event);
    releasedByMouse_ = false;
}

void NoteKeyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool sunken = isDown() || held_;
    drawBevel(painter, rect(), palette(), sunken, QBrush(faceColour()));

    if (!text().isEmpty()) {
        // Wrapped to the key's width and centred, as a push button draws its caption: the
        // leading blanks fill the first line and the syllable stands below the middle.
        const QRect area = rect().adjusted(2, 2, -2, -2).translated(sunken ? 1 : 0, sunken ? 1 : 0);
        painter.setPen(Qt::black);
        painter.drawText(area, Qt::AlignCenter,
                         wrappedCaption(text(), painter.fontMetrics(), area.width()));
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(4, 4, -4, -4);
        option.backgroundColor = faceColour();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace velmor
