#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs a command inside a PipeWire session as a current desktop has one, in the test guest
# (as root, no systemd): a D-Bus session bus, udev, PipeWire with WirePlumber and its
# PulseAudio face. Returns once the loopback card's sink is there, then runs the command and
# exits with its status; the session's servers are stopped at the end.
#
#     pipewire-session.sh COMMAND [ARGS...]
#
# The command may have the session restarted, as a desktop's PipeWire is after a crash: on
# SIGUSR1 to $VELMOR_TEST_SESSION_PID, PipeWire, WirePlumber and the PulseAudio face are
# killed and started again; once the sink is back, the number of restarts so far is written
# to $VELMOR_TEST_SESSION_RESTARTS.
#
# What each piece is for: WirePlumber's logind monitor needs /run/systemd/{seats,sessions,
# users,machines} or it quits; without udev it sees no card and offers only a dummy output.
# A card that comes late (it does under emulation) is waited for, up to 30 s.
set -uo pipefail

fail() {
    echo "pipewire-session.sh: $*" >&2
    [[ -z ${log:-} ]] || { echo "--- the session's messages:" >&2; tail -n 40 "$log" >&2; }
    exit 125
}

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
[[ -e /run/velmor-guest/command ]] ||
    fail "this changes /run and starts udev: it runs only in the test guest"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p /run/systemd/{seats,sessions,users,machines}
log=$(mktemp /tmp/pipewire-session.XXXXXX)

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    [[ -z ${DBUS_SESSION_BUS_PID:-} ]] || kill -TERM "$DBUS_SESSION_BUS_PID" 2>/dev/null
    [[ -z ${udevd_pid:-} ]] || kill -TERM "$udevd_pid" 2>/dev/null
}
trap cleanup EXIT

# udev: the sound card's properties, which WirePlumber's ALSA monitor reads.
SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon >>"$log" 2>&1 ||
    fail "systemd-udevd did not start"
udevd_pid=$(pidof systemd-udevd)
udevadm trigger --subsystem-match=sound --action=add >>"$log" 2>&1
udevadm settle --timeout=20 >>"$log" 2>&1 || fail "udev did not settle in 20 s"

eval "$(dbus-launch --sh-syntax)" || fail "dbus-launch did not start a session bus"
export DBUS_SESSION_BUS_ADDRESS

start_servers() {
    local server
    pids=()
    for server in pipewire wireplumber pipewire-pulse; do
        "$server" >>"$log" 2>&1 &
        pids+=($!)
    done
}

# The loopback card's sink, as PipeWire's PulseAudio face lists it. WirePlumber can miss a
# card that udev announced while it started: without the sink for 5 s (it takes 2.5 to 3.5 s
# under emulation when it does not), udev announces it again, and every 5 s after that. The
# time is the clock's: under emulation each pactl takes a good part of a second.
wait_for_sink() {
    local step pid announce=$((SECONDS + 5))
    sink=""
    for ((step = 1; step <= 300; ++step)); do
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null || fail "a server of the session ended"
        done
        sink=$(pactl list short sinks 2>/dev/null | awk '$2 ~ /^alsa_output/ { print $2; exit }')
        [[ -n $sink ]] && break
        if ((SECONDS >= announce)); then
            echo "pipewire-session.sh: no sink after $step looks, announcing the card again" \
                >>"$log"
            udevadm trigger --subsystem-match=sound --action=add >>"$log" 2>&1
            announce=$((SECONDS + 5))
        fi
        sleep 0.1
    done
    [[ -n $sink ]] || fail "no ALSA sink after 30 s: $(pactl list short sinks 2>&1)"
}

restarts=0
restart_servers() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    start_servers
    wait_for_sink
    echo "$((++restarts))" >"$VELMOR_TEST_SESSION_RESTARTS"
}

start_servers
wait_for_sink
pactl set-default-sink "$sink" >>"$log" 2>&1
export VELMOR_TEST_SINK=$sink
export VELMOR_TEST_SESSION_PID=$$
export VELMOR_TEST_SESSION_RESTARTS=$XDG_RUNTIME_DIR/velmor-session-restarts
rm -f "$VELMOR_TEST_SESSION_RESTARTS"

# In the background, so that the restart's trap runs while the command goes on.
trap restart_servers USR1
"$@" &
command_pid=$!
while true; do
    wait "$command_pid"
    status=$?
    # A wait cut short by the trap returns above 128 while the command still runs.
    kill -0 "$command_pid" 2>/dev/null || break
done
exit "$status"
