#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds VELMOR (release) with its benchmarks and runs them all once on this machine: key to
# the built-in synthesizer's sound and exec to the first sound, the accompaniment's step
# error, key to note-on latency, start-up, memory and CPU, each against its floor; then key to
# sound and dropouts on a PipeWire session of this machine's own beside FluidSynth, and key to
# sound in the QEMU test guest on plain ALSA and on PipeWire; a MIDI keyboard's note to sound
# on JACK and on that PipeWire session, and its left hand's chord to the accompaniment; a
# three-minute take rendered to audio by velmor --render and by fluidsynth -F. Prints one line
# per figure ("name value unit"), then a table of the figures against their floors and
# targets. Asserts nothing; the tables' line says how long the run took. Run it as root for the
# cold start (it drops the page cache). Arguments go to the harness: --quick (a tenth of
# everything, 20 notes for the sound),
# --only=sound,hung,floor,startup,program,keyboard,pipewire-host,guest,render, --keep=DIR (the
# program's raw log and the sound's capture).
#
# The tables, each figure against its target with the verdict worked out from what was
# measured, go into docs/benchmarks.md between its "<!-- bench: begin ... -->" and
# "<!-- bench: end ... -->" lines, the prose around them left as it is. A run with --quick or
# --only writes them into a copy, build-bench/benchmarks.md; a run with --only (not --quick)
# also writes into docs/benchmarks.md the tables its parts measure whole (--only=keyboard: the
# keyboard's table), and leaves the others there as they are.
set -euo pipefail
cd "$(dirname "$0")"

# The test fixtures drive the program; the start-up watcher sees a window's first frame
# through the Damage extension.
scripts/install-deps.sh --test libxdamage-dev libxtst-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVELMOR_BENCH=ON \
    >/dev/null
cmake --build build-bench -j"$(nproc)" --target velmor_bench_run >/dev/null
doc=docs/benchmarks.md
quick=false
only=false
for arg in "$@"; do
    case $arg in
    --quick) quick=true ;;
    --only=*) only=true ;;
    esac
done
measured=()
if $quick || $only; then
    cp docs/benchmarks.md build-bench/benchmarks.md
    doc=build-bench/benchmarks.md
    if ! $quick; then
        measured=(--doc-measured=docs/benchmarks.md)
    fi
fi
exec build-bench/bench/velmor_bench_run --doc="$doc" ${measured[@]+"${measured[@]}"} "$@"
