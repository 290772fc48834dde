#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs the Debian packages that VELMOR needs, when any is missing. Idempotent: with
# everything in place it only asks dpkg and returns.
#
#     scripts/install-deps.sh            # building and playing (run.sh)
#     scripts/install-deps.sh --test     # and everything the tests need (test.sh)
#
# Further package names on the command line are installed too.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    # the toolkit (and its Wayland platform, for Wayland desktops) and the MIDI output
    qt6-base-dev qt6-wayland librtmidi-dev libjack-jackd2-dev libasound2-dev
    # the built-in synthesizer: FluidSynth's library, a General MIDI soundfont, and the
    # desktop's sound server for its audio (PipeWire's own stream, JACK, or ALSA)
    libfluidsynth-dev fluid-soundfont-gm libpipewire-0.3-dev
    # libsndfile, which FluidSynth writes audio files through, to read a render back
    libsndfile1-dev
    # the takes' journal: its records' checksums
    zlib1g-dev
    # header only: Boost.Lockfree's single-producer queue from the sending thread to the
    # audio and process callbacks, Boost.CircularBuffer for what is sent while the
    # synthesizer loads
    libboost-dev
    # the font the controls ask for ("Times New Roman" resolves to Liberation Serif)
    fonts-liberation
)

test_packages=(
    # the tests themselves
    libgtest-dev libx11-dev
    # the licence and the package's checks: REUSE, lintian, AppStream; for the upgrade test,
    # git to export the previous release's tree, the one package of that release's Depends
    # that no other test needs (libnotify-bin), and the icon theme's cache that it checks
    reuse lintian appstream git libnotify-bin gtk-update-icon-cache hicolor-icon-theme
    # end-to-end tests: a virtual display, a JACK server and its MIDI dump, mouse and keys;
    # peers on the ALSA sequencer (aseqdump, aconnect) and a synthesizer the user started
    xvfb xdotool jackd2 alsa-utils fluidsynth
    # the command line's test: the sockets and programs an answer opens (none)
    strace
    # a Standard MIDI File reader of its own, for the takes' files
    python3-mido
    # the fuzz target over the core: clang with its fuzzer and sanitizer runtimes; the check
    # that every C++ file is formatted as .clang-format says
    clang libclang-rt-14-dev clang-format
    # the reliability tests: the program under memcheck
    valgrind
    # the Debian package and its test: dpkg-shlibdeps for its Depends (CPack finds the
    # libraries with file), and the checks of the desktop entry and the manual page
    dpkg-dev file desktop-file-utils man-db
    # a guest with a real kernel ALSA sequencer and a loopback sound card: the emulator, the
    # kernel, the guest's small first root, and the tools the guest's tests use
    qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils kmod
    # PipeWire in the guest as desktops run it, with its PulseAudio and JACK faces, and the
    # desktop session around it (a D-Bus session bus, udev)
    pipewire wireplumber pipewire-pulse pipewire-jack pipewire-alsa pulseaudio-utils
    dbus dbus-x11 udev
    # a Wayland desktop: a headless compositor, its screenshots and virtual keyboard,
    # XWayland for programs on X11
    sway grim wtype xwayland libwayland-dev libxkbcommon-dev
    # a screen reader's view: the accessibility bus and a client that walks it
    at-spi2-core python3-pyatspi python3-gi dbus-daemon dbus-bin
)

if [[ ${1:-} == --test ]]; then
    shift
    packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time scheduling; the answer does not matter here.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
