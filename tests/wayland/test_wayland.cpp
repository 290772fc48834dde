// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program on a Wayland desktop (a headless sway), natively and through XWayland,
// played with the tests' own virtual keyboard and pointer, heard by jack_midi_dump.
#include "tests/support/MidiMessages.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"
#include "tests/support/Screenshot.h"
#include "tests/wayland/WaylandVelmor.h"
#include "tests/wayland/WmClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmor::test {

// For the names ctest lists.
void PrintTo(WaylandVelmor::Platform platform, std::ostream* out) {
    *out << (platform == WaylandVelmor::Platform::Wayland ? "native Wayland" : "XWayland");
}

namespace {

using namespace std::chrono_literals;
using Platform = WaylandVelmor::Platform;
using Bytes = MidiBytes;

constexpr int kWidth = 672;
constexpr int kHeight = 210;
const Rgb kMagenta{255, 0, 255};
const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};

// The desktop entry's name: the name of the one entry's file in packaging/ without ".desktop".
std::string desktopEntryName() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(VELMOR_SOURCE_DIR "/packaging"))
        if (entry.path().extension() == ".desktop")
            names.push_back(entry.path().stem().string());
    if (names.size() != 1)
        throw std::runtime_error("packaging/ has " + std::to_string(names.size()) +
                                 " desktop entries, not one");
    return names.front();
}

// The class of WM_CLASS by which a dock finds the entry's window on X11: its StartupWMClass.
// The instance is the command's name, "velmor".
std::string startupWmClass() {
    std::ifstream entry(VELMOR_SOURCE_DIR "/packaging/" + desktopEntryName() + ".desktop");
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with("StartupWMClass="))
            return line.substr(line.find('=') + 1);
    throw std::runtime_error("the desktop entry has no StartupWMClass");
}

std::string platformName(const ::testing::TestParamInfo<Platform>& info) {
    return info.param == Platform::Wayland ? "NativeWayland" : "XWayland";
}

// The window once the line and the keys are painted at `scale`, in device pixels.
Screenshot paintedWindow(WaylandVelmor& velmor, double scale = 1) {
    const auto painted = [&](const Screenshot& shot) {
        return shot.width() == int(kWidth * scale) && shot.pixel(0, int(80 * scale)) == kMagenta &&
               shot.pixel(int(27 * scale), int(30 * scale)) == kBlack; // cmddo1h's face
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        // Where the window is now: a change of scale may move it.
        Screenshot shot = velmor.sway().screenshot(velmor.content());
        if (painted(shot) || std::chrono::steady_clock::now() > deadline)
            return shot;
        std::this_thread::sleep_for(50ms);
    }
}

// The test's own account, for what runs on Xvfb.
const DesktopUser kSelf{.name = "", .self = true};

// The program on Xvfb under a file name of its own, as on the desktop, with a session bus.
RunningVelmor::Launch onX11() {
    RunningVelmor::Launch launch;
    launch.command = {reachablePath(kSelf, VELMOR_BINARY, "velmor-under-test")};
    launch.bus = RunningVelmor::Bus::Session;
    return launch;
}

// The same window drawn on X11 (Xvfb), the picture the desktop's must equal.
Screenshot windowOnX11() {
    RunningVelmor velmor(onX11());
    if (!velmor.ok())
        throw std::runtime_error("the program on Xvfb: " + velmor.failure());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        Screenshot shot = Screenshot::grab(velmor.display(), velmor.screenX(0), velmor.screenY(0),
                                           kWidth, kHeight);
        if ((shot.pixel(0, 80) == kMagenta && shot.pixel(27, 30) == kBlack) ||
            std::chrono::steady_clock::now() > deadline)
            return shot;
        std::this_thread::sleep_for(50ms);
    }
}

// How many device pixels of `fine` (the window at a scale of 1.5, its last column left out:
// that is the compositor's blend of the window's edge with what lies behind it) in the given
// bands of window rows [first, end) are no blend of the window pixels of `coarse` (the window
// at a scale of one) within half a pixel of their area. The first few go to `report`.
int unblended(const Screenshot& fine, const Screenshot& coarse,
              const std::vector<std::pair<int, int>>& bands, std::ostream& report) {
    int count = 0;
    for (int y = 0; y < fine.height(); ++y) {
        const double top = y / 1.5, bottom = (y + 1) / 1.5;
        const bool inBand = std::any_of(bands.begin(), bands.end(), [&](const auto& band) {
            return top >= band.first && bottom <= band.second;
        });
        if (!inBand)
            continue;
        for (int x = 0; x < fine.width() - 1; ++x) {
            const Rgb p = fine.pixel(x, y);
            Rgb low{255, 255, 255}, high{0, 0, 0};
            const int left = std::max(0, int(x / 1.5 - 0.5));
            const int right = std::min(coarse.width() - 1, int((x + 1) / 1.5 + 0.5));
            const int upper = std::max(0, int(top - 0.5));
            const int lower = std::min(coarse.height() - 1, int(bottom + 0.5));
            for (int wy = upper; wy <= lower; ++wy)
                for (int wx = left; wx <= right; ++wx) {
                    const Rgb c = coarse.pixel(wx, wy);
                    low = {std::min(low.r, c.r), std::min(low.g, c.g), std::min(low.b, c.b)};
                    high = {std::max(high.r, c.r), std::max(high.g, c.g), std::max(high.b, c.b)};
                }
            // A rounding step of the compositor's filter is allowed.
            const auto within = [](int v, int lo, int hi) { return v >= lo - 2 && v <= hi + 2; };
            if (!(within(p.r, low.r, high.r) && within(p.g, low.g, high.g) &&
                  within(p.b, low.b, high.b)) &&
                ++count <= 8)
                report << " (" << x << "," << y << ") " << p << " outside " << low << ".." << high;
        }
    }
    return count;
}

// The program's JACK client is on the server.
bool programOnServer(WaylandVelmor& velmor) {
    const auto ports = velmor.jack().ports();
    return ports && std::any_of(ports->begin(), ports->end(), [](const std::string& port) {
               return port.starts_with("VELMOR:");
           });
}

// Asks the main window to close as its title bar would, and checks what follows: the reset
// reaches the peer and the program's JACK client is gone while the one closing box shows;
// Return in the box ends the program with status 0, and nothing more is sent.
void closeByTheCompositor(WaylandVelmor& velmor, const std::string& criteria) {
    const std::size_t before = velmor.dump()->events().size();
    ASSERT_TRUE(programOnServer(velmor));
    const auto kill = velmor.sway().message({criteria + " kill"});
    ASSERT_TRUE(kill && kill->status == 0) << (kill ? kill->out + kill->err : "swaymsg hung");

    const auto box = velmor.waitForBox(10s);
    ASSERT_TRUE(box) << "no closing box; the program's errors:\n" << velmor.errorOutput();
    EXPECT_EQ(velmor.title(*box), "VELMOR");
    ASSERT_TRUE(velmor.dump()->waitForEvents(before + resetMessages().size(), 5s));
    const std::vector<Bytes> received = bytesOf(velmor.dump()->events());
    EXPECT_EQ(
        std::vector<Bytes>(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()),
        resetMessages());
    EXPECT_EQ(velmor.windows().size(), 2u) << "the main window and one box";
    EXPECT_FALSE(programOnServer(velmor)) << "the MIDI output is still open under the box";

    ASSERT_TRUE(velmor.input().key("Return"));
    const auto status = velmor.waitForExit(10s);
    ASSERT_TRUE(status) << "the program did not end; its windows: " << velmor.windows().size();
    EXPECT_EQ(*status, 0) << velmor.errorOutput();
    EXPECT_EQ(velmor.dump()->events().size(), received.size()) << "sent after the close";
}

class OnTheDesktop : public ::testing::TestWithParam<Platform> {};

TEST_P(OnTheDesktop, TheWindowShowsAtItsSizeWithTheSamePixelsAsOnX11) {
    const Screenshot x11 = windowOnX11();
    WaylandVelmor velmor({.platform = GetParam()});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    EXPECT_EQ(velmor.mainWindow().content.width, kWidth);
    EXPECT_EQ(velmor.mainWindow().content.height, kHeight);
    const Screenshot shot = paintedWindow(velmor);
    if (const char* path = std::getenv("VELMOR_SAVE_SCREENSHOT"))
        shot.savePng(path);
    ASSERT_EQ(shot.width(), kWidth);
    ASSERT_EQ(shot.height(), kHeight);

    // The X11 tests' sampled points: the line, a white and a black key's face.
    for (int x : {0, 100, 400, 671})
        EXPECT_EQ(shot.pixel(x, 80), kMagenta) << "line at x " << x;
    EXPECT_NE(shot.pixel(300, 79), kMagenta);
    EXPECT_EQ(shot.pixel(16, 60), kWhite) << "face of cmddo1";
    EXPECT_EQ(shot.pixel(27, 30), kBlack) << "face of cmddo1h";
    // And every other pixel of the window, the captions among them, as X11 shows it.
    std::ostringstream differences;
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (shot.pixel(x, y) != x11.pixel(x, y) && ++differing <= 8)
                differences << " (" << x << "," << y << ") " << shot.pixel(x, y) << " for "
                            << x11.pixel(x, y);
    EXPECT_EQ(differing, 0) << "pixels unlike X11's:" << differences.str();
    closeByTheCompositor(velmor, "[con_id=" + std::to_string(velmor.mainWindow().id) + "]");
}

TEST_P(OnTheDesktop, TypedCharactersAndClickedKeysPlayTheirNotes) {
    WaylandVelmor velmor({.platform = GetParam()});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    // The characters of the X11 test: shifted and not, the number row, punctuation.
    ASSERT_TRUE(velmor.type("1aArq;/\\0")) << velmor.input().failure();
    ASSERT_TRUE(velmor.dump()->waitForEvents(6, 10s)) << velmor.errorOutput();
    for (const char* key : {"cmddo", "cmddoh", "cmdsi2", "cmdfa1h"})
        ASSERT_TRUE(velmor.click(key)) << key << ": " << velmor.input().failure();
    ASSERT_TRUE(velmor.dump()->waitForEvents(10, 10s));
    std::this_thread::sleep_for(300ms); // nothing more may come
    EXPECT_EQ(noteOns(velmor.dump()->events(), 1),
              (std::vector<int>{60, 55, 71, 76, 75, 76, 60, 61, 83, 54}));
    closeByTheCompositor(velmor, "[con_id=" + std::to_string(velmor.mainWindow().id) + "]");
}

// What a dock or task bar matches with the desktop entry: the app_id on Wayland, the entry's
// name (the application's id); WM_CLASS on X11, whose class is the entry's StartupWMClass.
TEST_P(OnTheDesktop, TheDesktopFindsTheProgramByItsEntrysName) {
    WaylandVelmor velmor({.platform = GetParam()});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    const SwayWindow& window = velmor.mainWindow();
    if (GetParam() == Platform::Wayland) {
        EXPECT_FALSE(window.xwayland);
        EXPECT_EQ(window.appId, desktopEntryName());
        // The request a user's title bar sends names the window by that app_id.
        closeByTheCompositor(velmor, "[app_id=" + desktopEntryName() + "]");
    } else {
        EXPECT_TRUE(window.xwayland);
        EXPECT_EQ(window.xInstance, "velmor");
        EXPECT_EQ(window.xClass, startupWmClass());
        closeByTheCompositor(velmor, "[class=" + startupWmClass() + "]");
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, OnTheDesktop,
                         ::testing::Values(Platform::Wayland, Platform::XWayland), platformName);

// At an output scale of 1.5 the window takes 1008 x 315 device pixels. Sway 1.7 offers no
// fractional scale to its clients: the toolkit draws the window at a scale of two and the
// compositor scales that down by 0.75, so no program is pixel-exact there. What can be had is
// checked: the line and the key faces at 1.5 times their places in their own colours; no
// blur wider than one pixel (every device pixel of the keys' upper part and of the line is a
// blend of the window pixels at a scale of one that it covers or touches, never a colour from
// further away); and the captions drawn at the finer scale, not a scale-one picture resampled
// (which would be such a blend everywhere).
TEST(Wayland, AtAScaleOfOneAndAHalfTheWindowIsSharpAtItsScaledSize) {
    WaylandVelmor velmor({.scale = 1.5});
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    EXPECT_EQ(velmor.mainWindow().content.width, kWidth) << "logical pixels";
    EXPECT_EQ(velmor.mainWindow().content.height, kHeight) << "logical pixels";
    // At an odd or fractional logical place the window would start inside a device pixel,
    // which then blends with the compositor's border: it is moved to a whole place first,
    // then to an even one for its content (the border and title bar before it).
    const std::string window = "[con_id=" + std::to_string(velmor.mainWindow().id) + "] ";
    ASSERT_TRUE(velmor.sway().message({window + "move position 100 100"}));
    const Rect placed = velmor.content();
    ASSERT_TRUE(
        velmor.sway().message({window + "move position " + std::to_string(100 + placed.x % 2) +
                               " " + std::to_string(100 + placed.y % 2)}));
    ASSERT_EQ(velmor.content().x % 2, 0);
    ASSERT_EQ(velmor.content().y % 2, 0);
    const Screenshot shot = paintedWindow(velmor, 1.5);
    if (const char* path = std::getenv("VELMOR_SAVE_SCREENSHOT"))
        shot.savePng(path);
    ASSERT_EQ(shot.width(), 1008);
    ASSERT_EQ(shot.height(), 315);
    // Window pixel 80 (the line) covers device rows 120 to 121.5: row 120 whole.
    // The last device column is the compositor's blend of the window's edge with what lies
    // behind it, whatever the program draws.
    const int lastColumn = shot.width() - 2;
    for (int x : {0, 300, 600, lastColumn})
        EXPECT_EQ(shot.pixel(x, 120), kMagenta) << "line at x " << x;
    EXPECT_EQ(shot.pixel(24, 90), kWhite) << "face of cmddo1";
    EXPECT_EQ(shot.pixel(40, 45), kBlack) << "face of cmddo1h";

    // The same window at a scale of one, in the same session.
    ASSERT_TRUE(velmor.sway().setScale(1));
    const Screenshot once = paintedWindow(velmor);
    ASSERT_EQ(once.width(), kWidth);
    // The keys' upper part and the line are the same picture at either scale.
    std::ostringstream differences;
    EXPECT_EQ(unblended(shot, once, {{0, 49}, {76, 85}}, differences), 0)
        << "device pixels that are no blend of their neighbours:" << differences.str();
    // The white keys' captions are drawn anew at the finer scale, not scaled from their
    // picture at a scale of one: there, pixels that no blend of the coarse picture gives.
    std::ostringstream finer;
    const int captionPixels = unblended(shot, once, {{50, 73}}, finer);
    EXPECT_GT(captionPixels, 0) << "the captions are the picture at a scale of one, scaled";
    closeByTheCompositor(velmor, "[app_id=" + desktopEntryName() + "]");
}

// The same on X11 without a compositor: WM_CLASS under Xvfb.
TEST(X11, TheDesktopFindsTheProgramByItsEntrysName) {
    RunningVelmor velmor(onX11());
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    const auto hint = wmClass(velmor.display().display(), velmor.window());
    ASSERT_TRUE(hint) << "no WM_CLASS";
    EXPECT_EQ(hint->instance, "velmor");
    EXPECT_EQ(hint->className, startupWmClass());
}

} // namespace
} // namespace velmor::test
