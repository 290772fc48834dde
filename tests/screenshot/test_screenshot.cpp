// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The picture at the top of the README, docs/velmor-window.png, is what the program draws.
#include "tests/screenshot/WindowPicture.h"

#include "tests/support/Process.h"
#include "tests/support/ProgramPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace velmor::test {
namespace {

TEST(Screenshot, TheCommittedPictureIsWhatTheProgramDraws) {
    const WindowPicture taken = takeWindowPicture();
    ASSERT_TRUE(taken.picture) << taken.failure;
    const Screenshot committed = Screenshot::load(VELMOR_SOURCE_DIR "/docs/velmor-window.png");
    const std::string differences = pictureDifferences(committed, *taken.picture);
    // The picture as drawn now, for a person to compare; none left over from an earlier run.
    if (differences.empty())
        std::remove(VELMOR_ACTUAL_PICTURE);
    else
        taken.picture->savePng(VELMOR_ACTUAL_PICTURE);
    EXPECT_EQ(differences, "") << "the window as drawn now is in " VELMOR_ACTUAL_PICTURE
                               << "; if the change is meant, run scripts/screenshot.sh";
}

// The comparison itself names what differs: a changed pixel, and a picture of another size.
TEST(Screenshot, TheComparisonSaysWhatDiffers) {
    const Screenshot committed = Screenshot::load(VELMOR_SOURCE_DIR "/docs/velmor-window.png");
    EXPECT_EQ(pictureDifferences(committed, committed), "");

    // One pixel of the E X I T button changed, in the picture's own bytes (binary PPM).
    TempDir dir;
    const std::string path = dir.path() + "/touched.ppm";
    ASSERT_TRUE(committed.savePpm(path));
    std::string bytes = readFile(path);
    const std::string header = "P6\n" + std::to_string(committed.width()) + " " +
                               std::to_string(committed.height()) + "\n255\n";
    ASSERT_TRUE(bytes.starts_with(header));
    const int x = 620, y = 184;
    const std::size_t at = header.size() + 3 * static_cast<std::size_t>(y * committed.width() + x);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    const std::string touched = pictureDifferences(committed, Screenshot::load(path));
    EXPECT_TRUE(touched.starts_with("1 of " +
                                    std::to_string(committed.width() * committed.height()) +
                                    " pixels differ, within (620, 184)-(620, 184)"))
        << touched;
    EXPECT_TRUE(touched.ends_with(" in cmdexit (1)")) << touched;

    {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n1 1\n255\n" << std::string(3, '\0');
    }
    EXPECT_EQ(pictureDifferences(committed, Screenshot::load(path)),
              "the window is 1x1 pixels, the picture " + std::to_string(committed.width()) + "x" +
                  std::to_string(committed.height()));
}

} // namespace
} // namespace velmor::test
