// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program at a scale factor of two under Xvfb: the window at twice its size, every
// key at twice its place and drawn sharp, and the mouse landing on the doubled places.
#include "tests/support/RunningVelmor.h"
#include "tests/support/Screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

const Rgb kMagenta{255, 0, 255};
const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};

// Rows of the window, in window pixels: the black keys end where the white keys' captions
// begin, which are drawn finer at twice the size and so are no doubled copy.
constexpr int kBlackKeyRows = 49;
constexpr int kWhiteKeyRows = 73;
constexpr int kLineRow = 80;
constexpr int kWidth = 672;

RunningVelmor::Launch atScale(int scale) {
    RunningVelmor::Launch launch;
    launch.env["QT_SCALE_FACTOR"] = std::to_string(scale);
    // The window stands at (18, 489) window pixels; at twice that it leaves the usual screen.
    launch.screenWidth = 1440;
    launch.screenHeight = 1440;
    return launch;
}

// The window's top `rows` window pixels at `scale`, once the line and the keys are painted.
Screenshot topOfWindow(RunningVelmor& velmor, int scale, int rows) {
    const auto painted = [&](const Screenshot& shot) {
        return shot.pixel(0, kLineRow * scale) == kMagenta &&
               shot.pixel(27 * scale, 30 * scale) == kBlack; // cmddo1h's face
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const Screenshot shot = Screenshot::grab(velmor.display(), velmor.screenX(0),
                                                 velmor.screenY(0), kWidth * scale, rows * scale);
        if (painted(shot) || std::chrono::steady_clock::now() > deadline)
            return shot;
        std::this_thread::sleep_for(50ms);
    }
}

// Clicks E X I T at its place at `scale`, dismisses the closing box, waits for the end.
void exitAtScale(RunningVelmor& velmor, int scale) {
    const auto exit = controlCentre("cmdexit");
    ASSERT_TRUE(exit);
    ASSERT_TRUE(velmor.xdo().click(velmor.screenX(exit->first * scale),
                                   velmor.screenY(exit->second * scale)));
    ASSERT_TRUE(velmor.dismissBox(10s)) << "no closing box";
    const auto status = velmor.waitForExit(10s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);
}

TEST(EndToEndHiDpi, AtScaleTwoTheWindowIsItsOwnPictureAtTwiceTheSize) {
    // The same window at a scale of one, for the picture it must double.
    RunningVelmor plain(atScale(1));
    ASSERT_TRUE(plain.ok()) << plain.failure();
    const Screenshot once = topOfWindow(plain, 1, kLineRow + 2);
    exitAtScale(plain, 1);

    RunningVelmor velmor(atScale(2));
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    const auto geometry = velmor.xdo().geometry(velmor.window());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1344);
    EXPECT_EQ(geometry->height, 420);
    const Screenshot twice = topOfWindow(velmor, 2, 105);
    if (const char* path = std::getenv("VELMOR_SAVE_SCREENSHOT"))
        twice.savePng(path);

    // What a person sees, at the doubled places: the line two rows deep, the faces of a white
    // and a black key, and their edges without a row of grey between face and bevel.
    for (int x : {0, 200, 800, 1343}) {
        EXPECT_EQ(twice.pixel(x, 160), kMagenta) << "line at x " << x;
        EXPECT_EQ(twice.pixel(x, 161), kMagenta) << "line at x " << x;
    }
    EXPECT_NE(twice.pixel(600, 159), kMagenta);
    EXPECT_NE(twice.pixel(600, 162), kMagenta);
    EXPECT_EQ(twice.pixel(32, 120), kWhite) << "face of cmddo1";
    EXPECT_EQ(twice.pixel(54, 60), kBlack) << "face of cmddo1h";
    // cmddo1h's face covers window pixels 18..36 across and 2..46 down; the bevel's inner
    // line stands one window pixel, two screen pixels, outside it.
    const std::pair<std::pair<int, int>, std::pair<int, int>> edges[] = {
        {{36, 60}, {35, 60}}, // left
        {{73, 60}, {74, 60}}, // right
        {{54, 4}, {54, 3}},   // top
        {{54, 93}, {54, 94}}, // bottom
    };
    for (const auto& [inside, outside] : edges) {
        EXPECT_EQ(twice.pixel(inside.first, inside.second), kBlack)
            << "inside at " << inside.first << "," << inside.second;
        const Rgb bevel = twice.pixel(outside.first, outside.second);
        EXPECT_NE(bevel, kBlack) << "outside at " << outside.first << "," << outside.second;
        // The bevel line is two screen pixels wide, in one colour.
        const int dx = outside.first - inside.first, dy = outside.second - inside.second;
        EXPECT_EQ(twice.pixel(outside.first + dx, outside.second + dy), bevel)
            << "bevel beyond " << outside.first << "," << outside.second;
    }

    // Every window pixel of the keys' upper part and of the line is a block of two by two
    // screen pixels in the colour it has at a scale of one: nothing moved, nothing blurred.
    std::ostringstream differences;
    int differing = 0;
    for (int y = 0; y < kLineRow + 2; ++y) {
        if (y >= kBlackKeyRows && y < kWhiteKeyRows)
            continue;
        for (int x = 0; x < kWidth; ++x)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (twice.pixel(2 * x + dx, 2 * y + dy) != once.pixel(x, y) && ++differing <= 8)
                        differences << " (" << 2 * x + dx << "," << 2 * y + dy << ") "
                                    << twice.pixel(2 * x + dx, 2 * y + dy) << " for "
                                    << once.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << "screen pixels unlike the window at a scale of one:"
                            << differences.str();

    // The caption "Cord" of Frame1 at twice its place, near the frame's top-left corner.
    const Screenshot caption =
        Screenshot::grab(velmor.display(), velmor.screenX(20), velmor.screenY(176), 80, 24);
    int dark = 0;
    for (int y = 0; y < caption.height(); ++y)
        for (int x = 0; x < caption.width(); ++x) {
            const Rgb p = caption.pixel(x, y);
            dark += (p.r + p.g + p.b) < 300;
        }
    EXPECT_GT(dark, 20) << "the caption of Frame1";

    // The mouse at a key's doubled place plays that key.
    for (const char* key : {"cmddoh", "cmdsi2"}) {
        const auto centre = controlCentre(key);
        ASSERT_TRUE(centre);
        ASSERT_TRUE(velmor.xdo().click(velmor.screenX(centre->first * 2),
                                       velmor.screenY(centre->second * 2)))
            << key;
    }
    ASSERT_TRUE(velmor.dump()->waitForEvents(2, 10s));
    EXPECT_EQ(noteOns(velmor.dump()->events(), 1), (std::vector<int>{61, 83}));
    exitAtScale(velmor, 2);
}

} // namespace
} // namespace velmor::test
