#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Makes docs/velmor-window.png, the picture of the main window at the top of the README,
# from the real program: it runs under a virtual X server (Xvfb, on a display number of its
# own) and sends to a private JACK dummy server whose peer is jack_midi_dump, so that the
# main window comes up without a warning box; the window's client area is taken as the X
# server shows it. Run it whenever the window changes; the ctest test Screenshot.* (label
# area:screenshot) fails until the committed picture shows what the program draws.
#
#     scripts/screenshot.sh [BUILD_DIR]     # default: build-screenshot
#
# Installs what is missing first (the tests' packages).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-screenshot}
scripts/install-deps.sh --test
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmor velmor_make_window_picture
mkdir -p docs
"$build"/tests/screenshot/velmor_make_window_picture docs/velmor-window.png
echo "docs/velmor-window.png: the window as the program in $build draws it"
