// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Writes the picture of the main window to the PNG file named on the command line (see
// scripts/screenshot.sh).
#include "tests/screenshot/WindowPicture.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    try {
        const velmor::test::WindowPicture taken = velmor::test::takeWindowPicture();
        if (!taken.picture) {
            std::fprintf(stderr, "no picture of the window: %s\n", taken.failure.c_str());
            return EXIT_FAILURE;
        }
        if (!taken.picture->savePng(argv[1])) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return EXIT_FAILURE;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "no picture of the window: %s\n", error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
