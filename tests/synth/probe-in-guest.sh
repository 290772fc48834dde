#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs velmor_synth_probe in the test guest, by hand: the module's sound on the loopback card
# through ALSA's default device (dmix), or with --pipewire through a PipeWire session.
#
#     tests/synth/probe-in-guest.sh BUILD_DIR [--pipewire] [NOTES]
#
# BUILD_DIR holds velmor-synth.so and tests/synth/velmor_synth_probe (a release build
# measures what users get; make velmor_synth velmor_synth_probe there); the guest's image is
# the one of VELMOR_GUEST_IMAGE or else of BUILD_DIR or build-test. The recording is kept as
# a WAV file in $TMPDIR/velmor-synth-probe.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: probe-in-guest.sh BUILD_DIR [--pipewire] [NOTES]}" && pwd)
shift
session=()
guest=()
name=alsa
if [[ ${1:-} == --pipewire ]]; then
    guest=(--pipewire)
    session=("$root/tests/desktop/pipewire-session.sh")
    name=pipewire
    shift
fi
notes=${1:-10}
for image in "${VELMOR_GUEST_IMAGE:-}" "$build/tests/support/guest/image" \
    "$root/build-test/tests/support/guest/image"; do
    [[ -n $image && -f $image/vmlinux ]] && break
done
results=${TMPDIR:-/tmp}/velmor-synth-probe
mkdir -p "$results"
VELMOR_GUEST_IMAGE=$image VELMOR_PROBE_WAV=$results/$name.wav \
    "$root/tests/support/guest/velmor-guest.sh" --timeout 280 "${guest[@]}" --results "$results" \
    -- "${session[@]}" "$build/tests/synth/velmor_synth_probe" "$build/velmor-synth.so" \
    /usr/share/sounds/sf2/FluidR3_GM.sf2 plughw:Loopback,1,0 "$notes"
