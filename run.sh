#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds VELMOR (release) and starts it. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

# These are answered without a window, so need no display.
answered=false
for argument in "$@"; do
    case $argument in
    --help | --version | --list-outputs | --render) answered=true ;;
    esac
done
if [[ $answered == false && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display found (DISPLAY is not set); start VELMOR from a desktop session" >&2
    exit 1
fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
# The program and its built-in synthesizer, which plays when no synthesizer is listed.
cmake --build build -j"$(nproc)" --target velmor velmor_synth
exec build/velmor "$@"
