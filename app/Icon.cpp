// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/Icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QString>

namespace velmor {
namespace {

const QColor kFace(0xFF, 0xFF, 0x00);
const QColor kOutline(0x80, 0x80, 0x00);
const QColor kFeatures(0x00, 0x00, 0x00);

// What the face is drawn on: a painter for the images, a writer for the SVG document.
class FaceCanvas {
public:
    virtual ~FaceCanvas() = default;
    // A filled ellipse in `box`; outlined when `outlineWidth` is above 0.
    virtual void ellipse(const QRectF& box, const QColor& fill, const QColor& outline = {},
                         double outlineWidth = 0) = 0;
    // A quadratic curve, stroked with round ends and not filled.
    virtual void curve(QPointF from, QPointF control, QPointF to, const QColor& stroke,
                       double width) = 0;
};

// The face on a grid of 32 x 32 units: the one description behind every drawing of it.
void drawFace(FaceCanvas& canvas) {
    canvas.ellipse(QRectF(1.5, 1.5, 29, 29), kFace, kOutline, 1.5); // the face, outlined
    canvas.ellipse(QRectF(9, 9, 4, 6), kFeatures);                  // the eyes
    canvas.ellipse(QRectF(19, 9, 4, 6), kFeatures);
    canvas.curve(QPointF(8, 19), QPointF(16, 28), QPointF(24, 19), kFeatures, 2.0); // the smile
}

class PainterCanvas final : public FaceCanvas {
public:
    explicit PainterCanvas(QPainter& painter) : painter_(painter) {}

    void ellipse(const QRectF& box, const QColor& fill, const QColor& outline,
                 double outlineWidth) override {
        painter_.setPen(outlineWidth > 0 ? QPen(outline, outlineWidth) : QPen(Qt::NoPen));
        painter_.setBrush(fill);
        painter_.drawEllipse(box);
    }

    void curve(QPointF from, QPointF control, QPointF to, const QColor& stroke,
               double width) override {
        painter_.setPen(QPen(stroke, width, Qt::SolidLine, Qt::RoundCap));
        painter_.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(from);
        path.quadTo(control, to);
        painter_.drawPath(path);
    }

private:
    QPainter& painter_;
};

class SvgCanvas final : public FaceCanvas {
public:
    void ellipse(const QRectF& box, const QColor& fill, const QColor& outline,
                 double outlineWidth) override {
        QString element = QStringLiteral("  <ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\" "
                                         "fill=\"%5\"")
                              .arg(number(box.center().x()), number(box.center().y()),
                                   number(box.width() / 2), number(box.height() / 2), fill.name());
        if (outlineWidth > 0)
            element += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"")
                           .arg(outline.name(), number(outlineWidth));
        body_ += element + QStringLiteral("/>\n");
    }

    void curve(QPointF from, QPointF control, QPointF to, const QColor& stroke,
               double width) override {
        body_ +=
            QStringLiteral("  <path d=\"M %1 %2 Q %3 %4 %5 %6\" fill=\"none\" stroke=\"%7\" "
                           "stroke-width=\"%8\" stroke-linecap=\"round\"/>\n")
                .arg(number(from.x()), number(from.y()), number(control.x()), number(control.y()),
                     number(to.x()), number(to.y()), stroke.name(), number(width));
    }

    QByteArray document() const {
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" "
                               "height=\"32\" viewBox=\"0 0 32 32\">\n") +
                body_ + QStringLiteral("</svg>\n"))
            .toUtf8();
    }

private:
    static QString number(double value) { return QString::number(value, 'g', 6); }

    QString body_;
};

QImage smileyFace(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const double unit = size / 32.0;
    painter.scale(unit, unit);
    PainterCanvas canvas(painter);
    drawFace(canvas);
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

QImage velmorIconImage(int size) {
    return smileyFace(size);
}

QByteArray velmorIconSvg() {
    SvgCanvas canvas;
    drawFace(canvas);
    return canvas.document();
}

} // namespace velmor
