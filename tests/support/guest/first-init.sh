#!/bin/sh
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The guest's /init in its first root (busybox): mounts the host's root, read-only over 9p,
# under a tmpfs overlay, mounts on it what a desktop system has mounted and the shares of
# velmor-guest.sh, loads the sound modules, and hands over to the second init named on the
# kernel command line (velmor_init=PATH, a path on the host's root). All of it is done here,
# with busybox, because busybox is static: under emulation every dynamically linked program
# costs tens of milliseconds to start. Any failure ends the guest, so that the runner
# reports the console's last lines instead of waiting for its timeout.
bb=/bin/busybox
$bb mount -t proc proc /proc
$bb mount -t sysfs sys /sys
$bb mount -t devtmpfs dev /dev

# Milestones and failures go to the console (the kernel gave it to init), whose last lines
# the runner shows when a guest fails.
say() { echo "velmor guest: $*" >&2; }
fail() {
    say "$*"
    $bb reboot -f
}

# Each line of a list: a module's file, then the parameters it is loaded with, if any.
load() {
    while read -r module parameters; do
        $bb insmod "/modules/$module" $parameters || fail "cannot load $module"
    done <"/modules/$1"
}
load base
say "virtio, 9p and overlayfs loaded"

second=
for arg in $($bb cat /proc/cmdline); do
    case $arg in velmor_init=*) second=${arg#velmor_init=} ;; esac
done
[ -n "$second" ] || fail "no velmor_init= on the kernel command line"

$bb mkdir -p /mnt/lower /mnt/rw /mnt/root
share="trans=virtio,version=9p2000.L,msize=512000"
# cache=loose: the host's root does not change under a test, and every lookup over 9p costs
# a round trip through the emulator.
$bb mount -t 9p root /mnt/lower -o ro,$share,cache=loose ||
    fail "cannot mount the host's root over 9p"
$bb mount -t tmpfs -o mode=755 rw /mnt/rw
$bb mkdir -p /mnt/rw/upper /mnt/rw/work
$bb mount -t overlay overlay /mnt/root \
    -o lowerdir=/mnt/lower,upperdir=/mnt/rw/upper,workdir=/mnt/rw/work,index=off,xino=off ||
    fail "cannot put the overlay on the host's root"
say "the host's root is mounted"

root=/mnt/root
$bb mount --move /proc $root/proc
$bb mount --move /sys $root/sys
$bb mount --move /dev $root/dev
$bb mkdir -p $root/dev/pts $root/dev/shm
$bb mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts $root/dev/pts
# /tmp stays the host's under the overlay: a build tree there (a clone in /tmp) is seen too,
# and what the guest writes there stays in the guest.
for dir in /run /dev/shm; do
    $bb mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs $root$dir
done
$bb chmod 755 $root/run
# The session a desktop gives a user: a private runtime directory.
$bb mkdir -p -m 700 $root/run/user/0
# The links udev makes on a desktop: without /dev/fd bash's process substitution fails.
$bb ln -s /proc/self/fd $root/dev/fd
$bb ln -s /proc/self/fd/0 $root/dev/stdin
$bb ln -s /proc/self/fd/1 $root/dev/stdout
$bb ln -s /proc/self/fd/2 $root/dev/stderr
$bb hostname velmor-guest
$bb ip link set lo up

ctl=$root/run/velmor-guest
$bb mkdir -p $ctl
$bb mount -t 9p ctl $ctl -o $share || fail "cannot mount the control share"
results=$($bb cat $ctl/results)
if [ -n "$results" ]; then
    $bb mkdir -p "$root$results"
    $bb mount -t 9p results "$root$results" -o $share ||
        fail "cannot mount the results share at $results"
fi

# A loopback sound card (what plays on hw:Loopback,0 records from hw:Loopback,1) unless the
# test wants a machine without a sound card; unless the test wants none, the sequencer with
# its client 14 "Midi Through"; and when asked, a virtual MIDI card (its client "Virtual Raw
# MIDI 1-0", 1 being its card; what is sent to it, /dev/snd/midiC1D0 reads), a stand-in for a
# hardware port.
load sound
[ "$($bb cat $ctl/card)" = 1 ] && load card
if [ "$($bb cat $ctl/seq)" = 1 ]; then
    load seq
    [ -e $root/dev/snd/seq ] || fail "no /dev/snd/seq after loading snd-seq-dummy"
fi
[ "$($bb cat $ctl/virmidi)" = 1 ] && load virmidi
# Plain ALSA: the default device is the card, not a PipeWire that is installed but not running.
[ "$($bb cat $ctl/pipewire)" = 1 ] || $bb rm -f $root/etc/alsa/conf.d/99-pipewire-default.conf

# The command's output goes to the virtio-serial ports named "out" and "err".
port() {
    for dir in $root/sys/class/virtio-ports/*; do
        [ "$($bb cat $dir/name)" = "$1" ] && { echo "/dev/${dir##*/}"; return; }
    done
    fail "no virtio-serial port named $1"
}
out=$(port out)
err=$(port err)
say "starting $second"
exec $bb switch_root $root $bb sh "$second" "$out" "$err" || fail "cannot start $second"
