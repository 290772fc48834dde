#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Makes what velmor-guest.sh boots, into OUTDIR: `vmlinux`, the installed linux-image-amd64
# kernel uncompressed (it boots directly, two seconds sooner under emulation than the
# compressed one), `initramfs.cpio`, the guest's first root (busybox, the modules that mount
# the host's root, and first-init.sh as /init), and `version`, the kernel release.
#
#     make-guest.sh OUTDIR
#
# Run at build time, once, so that guests started in parallel never race to make them. When
# they cannot be made (a package missing), the build goes on: OUTDIR/unavailable says why,
# and every guest test fails with that reason.
set -euo pipefail
# modprobe is in /usr/sbin, which an unprivileged user's PATH on Debian does not hold.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin

out=${1:?usage: make-guest.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out/unavailable"

unavailable() {
    echo "make-guest.sh: $*" >&2
    echo "$*" >"$out/unavailable"
    rm -f "$out/vmlinux" "$out/initramfs.cpio"
    exit 0
}
for tool in /bin/busybox cpio xz modprobe; do
    command -v "$tool" >/dev/null ||
        unavailable "no $tool (the packages busybox-static, cpio, xz-utils and kmod)"
done

# The kernel that linux-image-amd64 depends on; else the newest one with its modules.
version=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null |
    sed -n 's/^linux-image-\([^ ,]*\).*/\1/p')
if [[ -z $version || ! -d /lib/modules/$version ]]; then
    version=
    for dir in /lib/modules/*; do
        [[ -f /boot/vmlinuz-${dir##*/} ]] && version=${dir##*/}
    done
fi
[[ -n $version ]] || unavailable "no kernel in /boot (linux-image-amd64)"
vmlinuz=/boot/vmlinuz-$version
[[ -r $vmlinuz ]] || unavailable "cannot read $vmlinuz"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bzImage carries the kernel as an xz stream: it starts at the xz magic FD '7zXZ' 00.
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n1 | cut -d: -f1)
[[ -n $offset ]] || unavailable "no xz stream in $vmlinuz"
# The stream is followed by the rest of the image, which xz calls trailing garbage.
tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$work/vmlinux" 2>/dev/null || true
[[ $(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] ||
    unavailable "the kernel in $vmlinuz did not unpack to an ELF image"

# The first root: busybox and the kernel modules that the guest loads before anything else,
# resolved with their dependencies in load order (-a: every module, not only the first).
# Loading them with busybox's insmod costs a fraction of kmod's modprobe under emulation.
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,mnt,modules}
cp /bin/busybox "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
copied=" "
# Writes the load order of MODULES into modules/LIST, skipping those an earlier list loads.
resolve() {
    local list=$1 cmd path
    shift
    : >"$root/modules/$list"
    modprobe -aS "$version" --show-depends "$@" >"$work/depends" ||
        unavailable "modprobe does not resolve $* for $version"
    while read -r cmd path _; do
        [[ $cmd == insmod && $copied != *" ${path##*/} "* ]] || continue
        cp "$path" "$root/modules/" || unavailable "cannot copy the module $path"
        copied+="${path##*/} "
        echo "${path##*/}" >>"$root/modules/$list"
    done <"$work/depends"
}
# The host's root over 9p under an overlay, and the virtio-serial ports.
resolve base virtio_pci virtio_console 9pnet_virtio 9p overlay
# ALSA's core; a loopback sound card; the sequencer with its client 14 "Midi Through"; and a
# virtual MIDI card, whose sequencer client stands for a hardware port (one port, not four).
resolve sound snd-pcm
resolve card snd-aloop
resolve seq snd-seq-dummy
resolve virmidi snd-virmidi
sed -i 's/^snd-virmidi\.ko$/& midi_devs=1/' "$root/modules/virmidi"
install -m 755 "$here/first-init.sh" "$root/init"
(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) \
    >"$work/initramfs.cpio"

mv "$work/vmlinux" "$out/vmlinux"
mv "$work/initramfs.cpio" "$out/initramfs.cpio"
echo "$version" >"$out/version"
