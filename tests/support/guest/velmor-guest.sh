#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs a command as root in a QEMU guest that has a real kernel ALSA sequencer and a loopback
# sound card, and exits with the command's exit status.
#
#     velmor-guest.sh [--image DIR] [--timeout SECONDS] [--no-seq] [--no-card] [--virmidi]
#                     [--pipewire] [--results DIR] -- COMMAND [ARGS...]
#
# How it works: QEMU emulates the machine in software (TCG: this machine's KVM cannot boot a
# stock kernel) and boots the installed Debian kernel, uncompressed, with a small busybox
# first root (make-guest.sh builds both into --image DIR, default $VELMOR_GUEST_IMAGE, at
# build time). Its /init, first-init.sh, mounts the host's / read-only over 9p under a tmpfs
# overlay, so the build tree and every installed package are there with no disk image;
# whatever the guest writes there is lost at the end. It mounts proc, sys, devtmpfs, devpts
# and tmpfs on /run and /dev/shm (/tmp is the host's under the overlay, like the rest),
# adds /dev/fd and /dev/std{in,out,err}, loads snd-aloop (not with --no-card, which leaves a
# machine without a sound card) and snd-seq-dummy (client 14 "Midi Through"; not with
# --no-seq, which leaves no /dev/snd/seq at all), with --virmidi snd-virmidi (a virtual MIDI
# card with one port, client "Virtual Raw MIDI 1-0", a stand-in for hardware), removes
# /etc/alsa/conf.d/99-pipewire-default.conf (not with --pipewire), and hands over to
# guest-init.sh, which runs COMMAND as root in the same working directory with a clean
# environment: PATH, HOME=/root, USER, LOGNAME, LANG=C.UTF-8, TMPDIR=/tmp,
# XDG_RUNTIME_DIR=/run/user/0, plus the host's ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS and
# VELMOR_* variables. A control share (9p, /run/velmor-guest in the guest) carries the command
# in as a shell script and its exit status out; virtio-serial ports carry its stdout and
# stderr here live. --results DIR is shared read-write at the same path in the guest, for
# recordings and screenshots to keep.
#
# A command that selects GoogleTest cases (a word --gtest_filter=...) must run at least one:
# a filter that matches no case fails here with the reason rather than passing with none run
# (this GoogleTest has no flag for it); the count is read from the command's stdout.
#
# --timeout (default 120 s) bounds the whole guest, boot included. A guest that does not
# boot, or ends without a status, or runs past the timeout, makes this script fail with the
# reason and the console's last lines. QEMU is killed at the end whatever happens, also when
# this script is killed (it dies with its parent). VELMOR_GUEST_KEEP=1 keeps the run's
# directory (the console, QEMU's messages, the control share) and names it, for a post-mortem.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
image=${VELMOR_GUEST_IMAGE:-}
timeout=120
seq=1
card=1
virmidi=0
pipewire=0
results=
while [[ $# -gt 0 ]]; do
    case $1 in
    --image) image=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --no-seq) seq=0; shift ;;
    --no-card) card=0; shift ;;
    --virmidi) virmidi=1; shift ;;
    --pipewire) pipewire=1; shift ;;
    --results) results=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "velmor-guest.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [[ $# -eq 0 ]]; then
    echo "usage: velmor-guest.sh [--image DIR] [--timeout S] [--no-seq] [--no-card]" \
        "[--virmidi] [--pipewire] [--results DIR] -- COMMAND [ARGS...]" >&2
    exit 2
fi
if ((virmidi && !seq)); then
    echo "velmor-guest.sh: --virmidi needs the sequencer: not with --no-seq" >&2
    exit 2
fi
fail() {
    echo "velmor-guest.sh: $*" >&2
    exit 125
}
[[ -z $image || ! -f $image/unavailable ]] ||
    fail "no guest could be made at build time: $(<"$image/unavailable")"
[[ -n $image && -f $image/vmlinux && -f $image/initramfs.cpio ]] ||
    fail "no guest image in '${image}' (vmlinux, initramfs.cpio): build velmor_guest_image"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
[[ -z $results ]] || { mkdir -p "$results" && results=$(cd "$results" && pwd); }

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-guest.XXXXXX")
ctl=$dir/ctl
mkdir "$ctl"
qemu=
readers=()
cleanup() {
    [[ -n $qemu ]] && kill -KILL "$qemu" 2>/dev/null && wait "$qemu" 2>/dev/null
    [[ ${#readers[@]} -eq 0 ]] || { : <>"$dir/out"; : <>"$dir/err"; } 2>/dev/null
    for pid in "${readers[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [[ -n ${VELMOR_GUEST_KEEP:-} ]]; then
        echo "velmor-guest.sh: kept $dir" >&2
    else
        rm -rf "$dir"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The command as a script for busybox's shell in the guest; every word single-quoted.
quote() {
    local word=${1//\'/\'\\\'\'}
    printf " '%s'" "$word"
}
{
    printf 'cd'
    quote "$PWD"
    printf ' || { echo "velmor-guest.sh: no such directory in the guest" >&2; exit 125; }\n'
    printf 'exec /bin/busybox env -i'
    for entry in PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 TMPDIR=/tmp XDG_RUNTIME_DIR=/run/user/0 USER=root LOGNAME=root; do
        quote "$entry"
    done
    while IFS= read -r -d '' entry; do
        case ${entry%%=*} in
        ASAN_OPTIONS | LSAN_OPTIONS | UBSAN_OPTIONS | VELMOR_*) quote "$entry" ;;
        esac
    done < <(env -0)
    for word in "$@"; do
        quote "$word"
    done
    echo
} >"$ctl/command"
echo "$results" >"$ctl/results"
echo "$seq" >"$ctl/seq"
echo "$card" >"$ctl/card"
echo "$virmidi" >"$ctl/virmidi"
echo "$pipewire" >"$ctl/pipewire"

# The command's output: each port writes into a FIFO that a reader copies here as it comes.
mkfifo "$dir/out" "$dir/err"
tee "$dir/stdout" <"$dir/out" &
readers+=($!)
cat "$dir/err" >&2 &
readers+=($!)

shares=(-virtfs "local,path=/,mount_tag=root,readonly=on,security_model=none,multidevs=remap"
    -virtfs "local,path=$ctl,mount_tag=ctl,security_model=none")
[[ -z $results ]] ||
    shares+=(-virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap")

# acpi=off and the rest spare the guest two seconds of emulated firmware and timer checks;
# PCI interrupts are routed without ACPI, and the guest ends by a reboot that -no-reboot
# turns into QEMU's exit.
kernel_args="console=ttyS0 panic=-1 loglevel=4 acpi=off mitigations=off tsc=reliable"
kernel_args+=" no_timer_check velmor_init=$here/guest-init.sh"

# setpriv: QEMU is killed when this script dies, even by SIGKILL (a ctest timeout).
setpriv --pdeathsig KILL -- qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu max -m 2G -smp 2 \
    -nodefaults -display none -no-reboot -nic none \
    -bios /usr/share/qemu/qboot.rom \
    -kernel "$image/vmlinux" -initrd "$image/initramfs.cpio" \
    -append "$kernel_args" \
    -chardev "file,id=console,path=$dir/console" -serial chardev:console \
    "${shares[@]}" \
    -device virtio-serial-pci \
    -chardev "file,id=out,path=$dir/out" -device virtserialport,chardev=out,name=out \
    -chardev "file,id=err,path=$dir/err" -device virtserialport,chardev=err,name=err \
    </dev/null >"$dir/qemu.log" 2>&1 &
qemu=$!

# Polls rather than sleeping the whole timeout: the guest powers off when the command ends.
microseconds() { echo "${EPOCHREALTIME/./}"; }
deadline=$(($(microseconds) + timeout * 1000000))
while kill -0 "$qemu" 2>/dev/null && (($(microseconds) < deadline)); do
    sleep 0.1
done
reason=
if kill -0 "$qemu" 2>/dev/null; then
    if [[ -e $ctl/started ]]; then
        reason="the command ran past the timeout of ${timeout} s: $*"
    else
        reason="the guest did not boot within ${timeout} s"
    fi
    kill -KILL "$qemu" 2>/dev/null || true
fi
wait "$qemu" 2>/dev/null || true
qemu=
# A reader whose port QEMU never opened is still waiting for a writer: give it one, and EOF.
: <>"$dir/out"
: <>"$dir/err"
for pid in "${readers[@]}"; do
    wait "$pid" 2>/dev/null || true
done
readers=()
if [[ -z $reason && ! -s $ctl/status ]]; then
    reason="the guest ended without the command's exit status"
fi
if [[ -n $reason ]]; then
    {
        echo "velmor-guest.sh: $reason"
        if [[ -s $dir/qemu.log ]]; then
            echo "--- qemu:"
            tail -n 20 "$dir/qemu.log"
        fi
        echo "--- the guest's console, last lines:"
        tail -n 30 "$dir/console" 2>/dev/null
    } >&2
    exit 125
fi
status=$(<"$ctl/status")
filter=
for word in "$@"; do
    [[ $word != --gtest_filter=* ]] || filter=${word#--gtest_filter=}
done
# GoogleTest's summary: "[==========] 3 tests from 1 test suite ran. (12 ms total)".
if [[ $status == 0 && -n $filter ]] &&
    ! grep -Eq '^\[==========\] [1-9][0-9]* tests? from .* ran\.' "$dir/stdout"; then
    echo "velmor-guest.sh: --gtest_filter=$filter ran no test: $*" >&2
    exit 1
fi
exit "$status"
