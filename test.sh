#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds VELMOR with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Installs what is missing first.
#
#     ./test.sh            every test (what CI runs)
#     ./test.sh --quick    every test that needs no QEMU guest, no Wayland compositor and no
#                          long run (ctest labels "needs:guest", "needs:wayland" and
#                          "needs:slow" left out: the previous release's build, the minute of
#                          fuzzing, the long runs, memcheck and ThreadSanitizer), for a quicker
#                          loop
set -euo pipefail
cd "$(dirname "$0")"

select=()
case ${1:-} in
"") ;;
--quick) select=(--label-exclude '^needs:(guest|wayland|slow)$') ;;
*)
    echo "usage: ./test.sh [--quick]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh --test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
# Any sanitizer report fails its test; leaks inside system libraries are suppressed in one file.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/../tests/sanitizer-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# A selection, or a whole run, that finds no test is an error, not a pass.
ctest --output-on-failure --timeout 600 --no-tests=error -j"$(nproc)" "${select[@]}"
