// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Screenshot.h"

#include "tests/support/Process.h"
#include "tests/support/XDisplay.h"
#include "tests/support/Xvfb.h"

#include <QImage>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <stdexcept>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// The 8-bit value of one colour channel of an X pixel, whatever the channel's width.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = (1UL << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

} // namespace

std::ostream& operator<<(std::ostream& out, Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return out << text;
}

Screenshot::Screenshot(int x, int y, int width, int height, std::vector<Rgb> pixels)
    : x_(x), y_(y), width_(width), height_(height), pixels_(std::move(pixels)) {}

Screenshot Screenshot::grab(const Xvfb& server, int x, int y, int width, int height) {
    return grab(server.display(), x, y, width, height);
}

Screenshot Screenshot::grab(const std::string& display, int x, int y, int width, int height) {
    detail::XDisplay connection(display);
    if (!connection.valid())
        throw std::runtime_error("Screenshot: cannot open display " + display);
    Display* d = connection.get();
    const int screen = DefaultScreen(d);
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > DisplayWidth(d, screen) ||
        y + height > DisplayHeight(d, screen))
        throw std::runtime_error("Screenshot: rectangle off the screen");

    XImage* image = nullptr;
    connection.checked([&] {
        image = XGetImage(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
    });
    if (image == nullptr)
        throw std::runtime_error("Screenshot: XGetImage failed");

    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            pixels.push_back({channel(p, image->red_mask), channel(p, image->green_mask),
                              channel(p, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return Screenshot(x, y, width, height, std::move(pixels));
}

Rgb Screenshot::pixel(int px, int py) const {
    if (px < 0 || py < 0 || px >= width_ || py >= height_)
        throw std::out_of_range("Screenshot: pixel (" + std::to_string(px) + ", " +
                                std::to_string(py) + ") outside " + std::to_string(width_) + "x" +
                                std::to_string(height_));
    return pixels_[static_cast<std::size_t>(py) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(px)];
}

std::size_t Screenshot::count(Rgb colour) const {
    return static_cast<std::size_t>(std::count(pixels_.begin(), pixels_.end(), colour));
}

bool Screenshot::savePpm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
    for (const Rgb& p : pixels_) {
        const char bytes[3] = {static_cast<char>(p.r), static_cast<char>(p.g),
                               static_cast<char>(p.b)};
        out.write(bytes, sizeof bytes);
    }
    return static_cast<bool>(out);
}

Screenshot Screenshot::load(const std::string& path, int x, int y) {
    const QImage image =
        QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        throw std::runtime_error("Screenshot: cannot read " + path);
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(image.width()) *
                   static_cast<std::size_t>(image.height()));
    for (int row = 0; row < image.height(); ++row)
        for (int column = 0; column < image.width(); ++column) {
            const QRgb p = image.pixel(column, row);
            pixels.push_back(Rgb{static_cast<std::uint8_t>(qRed(p)),
                                 static_cast<std::uint8_t>(qGreen(p)),
                                 static_cast<std::uint8_t>(qBlue(p))});
        }
    return Screenshot(x, y, image.width(), image.height(), std::move(pixels));
}

bool Screenshot::savePng(const std::string& path) const {
    QImage image(width_, height_, QImage::Format_RGB888);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const Rgb& p = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                   static_cast<std::size_t>(x)];
            image.setPixel(x, y, qRgb(p.r, p.g, p.b));
        }
    return image.save(QString::fromStdString(path), "PNG");
}

} // namespace velmor::test
