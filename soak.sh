#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The long runs, outside CI: the accompaniment at 1 ms steps for ten minutes while the
# program's resident memory, open descriptors and threads are watched, then the drift without
# a chord for 40,000 ticks. Builds as test.sh does and prints the figures ("soak:" and
# "drift:" lines). VELMOR_SOAK_SECONDS and VELMOR_DRIFT_TICKS change the lengths,
# VELMOR_BUILD_DIR the build directory.
set -euo pipefail
cd "$(dirname "$0")"

build=${VELMOR_BUILD_DIR:-build-test}
scripts/install-deps.sh --test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmor_reliability >/dev/null
binary=$(find "$build" -name velmor_reliability -type f -perm -u+x | head -n 1)
[[ -n "$binary" ]] || { echo "soak.sh: velmor_reliability was not built" >&2; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export VELMOR_SOAK_SECONDS=${VELMOR_SOAK_SECONDS:-600}
export VELMOR_DRIFT_TICKS=${VELMOR_DRIFT_TICKS:-40000}
echo "soak.sh: ${VELMOR_SOAK_SECONDS} s at 1 ms steps, then ${VELMOR_DRIFT_TICKS} ticks of drift"
exec "$binary" --gtest_filter='LongRun.*' --gtest_color=no
