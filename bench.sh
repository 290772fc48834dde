#!/usr/bin/env bash
# Builds VELMOR (release) with its benchmarks and runs them all once on this machine: the
# accompaniment's step error, key to note-on latency, start-up, memory and CPU, each against
# its floor. Prints one line per figure ("name value unit"), then a table of the figures
# against their floors and targets. Asserts nothing; takes about four minutes.
# Arguments go to the harness: --quick (a tenth of everything), --only=floor,startup,program,
# --keep=DIR (the program's raw log).
set -euo pipefail
cd "$(dirname "$0")"

# The test fixtures drive the program; the start-up watcher sees a window's first frame
# through the Damage extension.
scripts/install-deps.sh --test libxdamage-dev libxtst-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVELMOR_BENCH=ON \
    >/dev/null
cmake --build build-bench -j"$(nproc)" --target velmor_bench_run >/dev/null
exec build-bench/bench/velmor_bench_run "$@"
