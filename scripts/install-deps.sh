#!/usr/bin/env bash
# Installs the Debian packages that VELMOR needs, when any is missing. Idempotent: with
# everything in place it only asks dpkg and returns.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    # the toolkit, MIDI output and tests
    qt6-base-dev librtmidi-dev libjack-jackd2-dev libasound2-dev libgtest-dev libx11-dev
    # the font the controls ask for ("Times New Roman" resolves to Liberation Serif)
    fonts-liberation
    # end-to-end tests: a virtual display, a JACK server and its MIDI dump, mouse and keys
    xvfb jackd2 xdotool
    # the fuzz target over the core: clang with its fuzzer and sanitizer runtimes
    clang libclang-rt-14-dev
    # the reliability tests: the program under memcheck
    valgrind
    # the Debian package and its test: dpkg-shlibdeps for its Depends (CPack finds the
    # libraries with file), and the checks of the desktop entry and the manual page
    dpkg-dev file desktop-file-utils man-db
    # sound out of the box (scripts/with-synth.sh): a synthesizer and its General MIDI
    # soundfont, and aconnect to list the ALSA sequencer's ports
    fluidsynth fluid-soundfont-gm alsa-utils
)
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
