#include "app/Icon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velmor {
namespace {

QImage smileyFace(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const double unit = size / 32.0;
    painter.scale(unit, unit);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x00), 1.5));
    painter.setBrush(QColor(0xFF, 0xFF, 0x00));
    painter.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x00, 0x00, 0x00));
    painter.drawEllipse(QRectF(9, 9, 4, 6));
    painter.drawEllipse(QRectF(19, 9, 4, 6));
    painter.setPen(QPen(QColor(0x00, 0x00, 0x00), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    QPainterPath mouth;
    mouth.moveTo(8, 19);
    mouth.quadTo(16, 28, 24, 19);
    painter.drawPath(mouth);
    painter.end();

    // Down to the 16 colours of the classic palette, with transparency kept.
    const QList<QRgb> palette = {
        qRgba(0, 0, 0, 0),   qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),
        qRgb(128, 128, 0),   qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),
        qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),
        qRgb(255, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(255, 255, 255)};
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}

} // namespace

QIcon velmorIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(smileyFace(32)));
    icon.addPixmap(QPixmap::fromImage(smileyFace(16)));
    return icon;
}

} // namespace velmor
