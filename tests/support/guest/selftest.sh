#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The guest runner's own test, one case per guest boot (VELMOR_GUEST_IMAGE names the image):
#   boots    the sequencer lists client 14 "Midi Through"; stdout, stderr and a failing
#            command's status come back; the environment is the clean one plus VELMOR_*;
#            the working directory is the caller's; a file left in --results is kept
#            and ALSA's default device is not sent to PipeWire
#   no-seq   --no-seq leaves no /dev/snd/seq, and the loopback card is still there;
#            --pipewire keeps ALSA's PipeWire default as the host has it
#   cards    --no-card leaves no sound card but the sequencer; --virmidi adds the virtual
#            MIDI card's client on the sequencer and its raw MIDI device
#   timeout  a guest that cannot finish in time fails with the reason and the console
#   no-test  a GoogleTest binary (selftest.sh no-test BINARY) whose --gtest_filter selects no
#            case fails, though the binary itself exits 0
set -uo pipefail

runner=$(cd "$(dirname "$0")" && pwd)/velmor-guest.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
contains() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }

case ${1:-} in
boots)
    mkdir "$work/results"
    VELMOR_SELFTEST_MARK=mark-$$ FOREIGN_VARIABLE=leaked \
        "$runner" --timeout 90 --results "$work/results" -- bash -c '
            cat /proc/asound/seq/clients
            echo "cwd=$PWD"
            echo "mark=$VELMOR_SELFTEST_MARK foreign=${FOREIGN_VARIABLE:-none} home=$HOME"
            cat <(echo "process substitution works")
            test -e /etc/alsa/conf.d/99-pipewire-default.conf || echo "plain ALSA"
            echo "guest says hello" >"$0/hello"
            echo "to stderr" >&2
            exit 7' "$work/results" >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    check "the failing command's status 7 comes back (got $status)" test "$status" -eq 7
    check "client 14 is Midi Through" contains "$work/out" 'Client  14 : "Midi Through"'
    check "the command runs in the caller's directory" contains "$work/out" "cwd=$PWD"
    check "VELMOR_* passes, nothing else does" \
        contains "$work/out" "mark=mark-$$ foreign=none home=/root"
    check "/dev/fd is there" contains "$work/out" "process substitution works"
    check "plain ALSA by default" contains "$work/out" "plain ALSA"
    check "stderr comes back on stderr" contains "$work/err" "to stderr"
    check "stderr stays off stdout" lacks "$work/out" "to stderr"
    check "the results share keeps what the guest wrote" \
        contains "$work/results/hello" "guest says hello"
    ;;
no-seq)
    conf=/etc/alsa/conf.d/99-pipewire-default.conf
    "$runner" --timeout 90 --no-seq --pipewire -- sh -c \
        'ls /dev/snd; test -e "$0" && echo "PipeWire default: yes"
         test ! -e /dev/snd/seq && test ! -e /proc/asound/seq/clients' "$conf" \
        >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    check "no sequencer with --no-seq (status $status)" test "$status" -eq 0
    check "the loopback card is there" contains "$work/out" pcmC0D1c
    if [[ -e $conf ]]; then
        check "--pipewire keeps $conf" contains "$work/out" "PipeWire default: yes"
    fi
    ;;
cards)
    "$runner" --timeout 90 --no-card --virmidi -- sh -c \
        'cat /proc/asound/cards; cat /proc/asound/seq/clients; ls /dev/snd' \
        >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    check "the guest ran (status $status)" test "$status" -eq 0
    check "no loopback card with --no-card" lacks "$work/out" Loopback
    check "the virtual MIDI card is card 0" contains "$work/out" " 0 [VirMIDI"
    check "Midi Through is still there" contains "$work/out" 'Client  14 : "Midi Through"'
    check "the virtual MIDI card is on the sequencer, one port" \
        contains "$work/out" ': "Virtual Raw MIDI 0-0"'
    check "one port only" lacks "$work/out" "VirMIDI 0-1"
    check "its raw MIDI device is there" contains "$work/out" midiC0D0
    check "no PCM device" lacks "$work/out" pcmC
    "$runner" --timeout 10 --no-seq --virmidi -- true 2>"$work/err"
    status=$?
    check "--virmidi without the sequencer is refused (status $status)" test "$status" -eq 2
    ;;
timeout)
    # Two seconds are not enough to boot: the runner gives up, says why, and shows the console.
    mkdir "$work/tmp"
    TMPDIR=$work/tmp "$runner" --timeout 2 -- true >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    check "a guest out of time fails (status $status)" test "$status" -ne 0
    check "the reason is given" contains "$work/err" "within 2 s"
    check "the console's last lines are shown" contains "$work/err" "the guest's console"
    check "no QEMU is left behind" test -z "$(pgrep -f "$work/tmp" || true)"
    check "the runner's files are removed" test -z "$(ls "$work/tmp")"
    ;;
no-test)
    "$runner" --timeout 90 -- "$2" --gtest_filter=NoSuchSuite.NoSuchCase \
        >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    check "the binary ran in the guest" contains "$work/out" "0 tests from 0 test suites ran"
    check "no case selected fails (status $status)" test "$status" -eq 1
    check "the reason is given" contains "$work/err" "--gtest_filter=NoSuchSuite.NoSuchCase ran no test"
    ;;
*)
    echo "usage: selftest.sh boots|no-seq|cards|timeout|no-test BINARY" >&2
    exit 2
    ;;
esac
exit $((failures > 0))
