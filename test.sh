#!/usr/bin/env bash
# Builds VELMOR with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure --timeout 600 -j"$(nproc)"
