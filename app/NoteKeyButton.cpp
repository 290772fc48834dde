#include "app/NoteKeyButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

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

} // namespace

NoteKeyButton::NoteKeyButton(const NoteKey& key, QWidget* parent)
    : QAbstractButton(parent), key_(key) {
    setObjectName(QString::fromLatin1(key.name.data(), static_cast<int>(key.name.size())));
    setText(QString::fromLatin1(key.caption.data(), static_cast<int>(key.caption.size())));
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
    const QBrush face(faceColour());
    qDrawWinButton(&painter, rect(), palette(), isDown(), &face);

    if (!text().isEmpty()) {
        // Wrapped to the key's width and centred, as a push button draws its caption: the
        // leading blanks fill the first line and the syllable stands below the middle.
        const QRect area =
            rect().adjusted(2, 2, -2, -2).translated(isDown() ? 1 : 0, isDown() ? 1 : 0);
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
