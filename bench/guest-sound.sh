#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# In the test guest (tests/support/guest/velmor-guest.sh): the harness's sound figures on one
# path, as a desktop without JACK would play them.
#
#     guest-sound.sh alsa|pipewire HARNESS [ARGS...]
#
# alsa: ALSA's default device, dmix on the loopback card (the guest was booted without
# --pipewire, so nothing routes ALSA to PipeWire). pipewire: a PipeWire session as desktops
# run it (tests/desktop/pipewire-session.sh), the program on a stream of its own.
#
# Where the guest is not a desktop, and what is changed for it, only here in the guest's own
# overlay: PipeWire raises its smallest quantum to 1024 frames when it sees a virtual machine
# (vm.overrides, default.clock.min-quantum), and WirePlumber gives every ALSA node 8192 frames
# of headroom and 256-frame periods (vm.node.defaults); a desktop has none of it, so they go. The loopback card moves
# its pointer on the kernel's timer ticks rather than a sound card's interrupts; the capture's
# timestamps are those ticks.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[[ -e /run/velmor-guest/command ]] || { echo "guest-sound.sh: runs only in the test guest" >&2; exit 2; }
path=$1
harness=$2
shift 2
echo "guest-sound.sh: kernel $(uname -r), timer $(grep -m1 -o 'CONFIG_HZ=[0-9]*' "/boot/config-$(uname -r)" 2>/dev/null || echo 'HZ unknown'), $(nproc) processors, emulated (TCG)" >&2
timer=$(cut -d, -f1 /sys/module/snd_aloop/parameters/timer_source 2>/dev/null || true)
[[ -n $timer && $timer != "(null)" ]] || timer="the kernel's jiffies"
echo "guest-sound.sh: the loopback card's timer: $timer" >&2
case $path in
alsa)
    exec "$harness" --only=guest-alsa "$@"
    ;;
pipewire)
    mkdir -p /etc/wireplumber/main.lua.d
    cat >/etc/wireplumber/main.lua.d/99-velmor-bench-no-vm-headroom.lua <<'LUA'
-- The bench's guest only: ALSA nodes as on a desktop, without the virtual machine's overrides.
alsa_monitor.properties["vm.node.defaults"] = {}
LUA
    echo "guest-sound.sh: WirePlumber's VM overrides (api.alsa.headroom 8192, api.alsa.period-size 256) removed in this guest" >&2
    mkdir -p /etc/pipewire/pipewire.conf.d
    cat >/etc/pipewire/pipewire.conf.d/99-velmor-bench-no-vm-quantum.conf <<'CONF'
# The bench's guest only: the smallest quantum of a desktop, not the virtual machine's 1024.
context.properties = {
    vm.overrides = { default.clock.min-quantum = 16 }
}
CONF
    echo "guest-sound.sh: PipeWire's VM override (default.clock.min-quantum 1024) set back to 16 in this guest" >&2
    exec "$here/../tests/desktop/pipewire-session.sh" "$harness" --only=guest-pipewire "$@"
    ;;
*)
    echo "guest-sound.sh: alsa or pipewire, not '$path'" >&2
    exit 2
    ;;
esac
