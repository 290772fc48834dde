// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace velmor::test {

class Xvfb;

// One pixel, 8 bits per channel.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};
// "#rrggbb", so that a failed comparison names the colours.
std::ostream& operator<<(std::ostream& out, Rgb colour);

// The pixels of a rectangle of an X server's root window, as the screen shows them.
class Screenshot {
public:
    // Grabs the rectangle at (x, y), in screen pixels. Throws std::runtime_error if the
    // display cannot be reached or the rectangle is not entirely on the screen.
    static Screenshot grab(const std::string& display, int x, int y, int width, int height);
    static Screenshot grab(const Xvfb& server, int x, int y, int width, int height);
    // The pixels of an image file (PNG, PPM) that shows the screen from (x, y) on. Throws
    // std::runtime_error if it cannot be read.
    static Screenshot load(const std::string& path, int x = 0, int y = 0);

    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel at (px, py) relative to the rectangle's top-left corner; throws
    // std::out_of_range outside it.
    Rgb pixel(int px, int py) const;
    // How many pixels have exactly this colour.
    std::size_t count(Rgb colour) const;

    // Binary PPM, written directly.
    bool savePpm(const std::string& path) const;
    // PNG, for a person to look at.
    bool savePng(const std::string& path) const;

private:
    Screenshot(int x, int y, int width, int height, std::vector<Rgb> pixels);

    int x_;
    int y_;
    int width_;
    int height_;
    std::vector<Rgb> pixels_; // row by row from the top
};

} // namespace velmor::test
