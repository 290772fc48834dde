// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/screenshot/WindowPicture.h"

#include "app/Layout.h"
#include "tests/support/RunningVelmor.h"

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

bool samePixels(const Screenshot& a, const Screenshot& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// A control's rectangle in client-area pixels.
struct Area {
    std::string name;
    int left;
    int top;
    int width;
    int height;
    bool contains(int x, int y) const {
        return x >= left && x < left + width && y >= top && y < top + height;
    }
};

std::vector<Area> controlAreas() {
    std::vector<Area> areas;
    for (const NoteKey& key : kNoteKeys)
        areas.push_back({std::string(key.name), pixels(key.left), pixels(key.top),
                         pixels(keyWidth(key)), pixels(keyHeight(key))});
    for (const ControlSpec& spec : kControls) {
        const ControlSpec placed = inClientArea(spec);
        areas.push_back({std::string(placed.name), pixels(placed.left), pixels(placed.top),
                         pixels(placed.width), pixels(placed.height)});
    }
    return areas;
}

// The control a pixel belongs to: the smallest that holds it, which is the one on top (a black
// key over its white neighbours, an option inside its frame).
std::string controlAt(const std::vector<Area>& areas, int x, int y) {
    const Area* best = nullptr;
    for (const Area& area : areas)
        if (area.contains(x, y) && (!best || area.width * area.height < best->width * best->height))
            best = &area;
    return best ? best->name : "the window's background";
}

} // namespace

WindowPicture takeWindowPicture() {
    RunningVelmor velmor;
    if (!velmor.ok())
        return {std::nullopt, velmor.failure()};
    const auto geometry = velmor.xdo().geometry(velmor.window());
    if (!geometry)
        return {std::nullopt, "no geometry for the window"};
    if (!velmor.xdo().moveMouse(velmor.display().width() - 1, velmor.display().height() - 1))
        return {std::nullopt, "the pointer could not be moved off the window"};
    // Painting has finished once two grabs a moment apart agree.
    std::optional<Screenshot> last;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(200ms);
        Screenshot shot = Screenshot::grab(velmor.display(), velmor.screenX(0), velmor.screenY(0),
                                           geometry->width, geometry->height);
        if (last && samePixels(*last, shot))
            return {std::move(shot), ""};
        last = std::move(shot);
    }
    return {std::nullopt, "the window kept changing for 10 s"};
}

std::string pictureDifferences(const Screenshot& expected, const Screenshot& actual) {
    std::ostringstream text;
    if (expected.width() != actual.width() || expected.height() != actual.height()) {
        text << "the window is " << actual.width() << "x" << actual.height()
             << " pixels, the picture " << expected.width() << "x" << expected.height();
        return text.str();
    }
    const std::vector<Area> areas = controlAreas();
    std::size_t count = 0;
    int left = std::numeric_limits<int>::max(), top = left, right = -1, bottom = -1;
    std::map<std::string, std::size_t> perControl;
    std::string first;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const Rgb want = expected.pixel(x, y);
            const Rgb got = actual.pixel(x, y);
            if (want == got)
                continue;
            if (count++ == 0) {
                std::ostringstream pixel;
                pixel << "(" << x << ", " << y << ") is " << got << ", the picture has " << want;
                first = pixel.str();
            }
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
            ++perControl[controlAt(areas, x, y)];
        }
    if (count == 0)
        return {};
    text << count << " of " << actual.width() * actual.height() << " pixels differ, within ("
         << left << ", " << top << ")-(" << right << ", " << bottom << "); first " << first
         << "; in";
    for (const auto& [control, pixelsThere] : perControl)
        text << " " << control << " (" << pixelsThere << ")";
    return text.str();
}

} // namespace velmor::test
