#!/usr/bin/env bash
# Runs a command (VELMOR) with a synthesizer to play its notes:
#
#     scripts/with-synth.sh build/velmor
#
# VELMOR sends to the last MIDI port the system lists: the ALSA sequencer's, or JACK's when
# ALSA cannot be opened or lists none. When that system lists no synthesizer (nothing, or
# only ALSA's "Midi Through"), this starts FluidSynth on it, waits until its port is listed
# (it is then the last one), runs the command and stops FluidSynth when the command ends.
# A synthesizer that already runs is used as it is. Without one the command still runs,
# after one line on stderr that says why there will be no sound, and the same words as a
# desktop notification (a program started from the menu has no terminal to show the line).
#
# On a PipeWire desktop with neither the ALSA sequencer nor a JACK server, the script runs
# itself again under pw-jack, so that FluidSynth and the command meet on PipeWire's JACK.
#
# Installed, it is the launcher's second half: /usr/bin/velmor runs the program through it.
set -uo pipefail

soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
# Every note comes at full velocity and the accompaniment overlaps them: half gain leaves
# room for a chord over a melody.
gain=0.5
# FluidSynth lists its port once the soundfont (150 MB) is loaded, in well under a second
# when it is cached: 15 s in steps of 0.05 s, so that the window is not held back for long.
wait_steps=300
wait_step=0.05
# Set in the environment of the run under pw-jack: it must not try again.
pw_jack_mark=VELMOR_UNDER_PW_JACK

# The clients with a port that takes MIDI on the ALSA sequencer, one a line; fails when the
# sequencer cannot be opened.
alsa_destinations() {
    [[ -e /dev/snd/seq ]] && command -v aconnect >/dev/null || return 1
    local listing
    listing=$(aconnect -o 2>/dev/null) || return 1
    sed -n "s/^client [0-9]*: '\(.*\)'.*/\1/p" <<<"$listing"
}

# The MIDI input ports on the JACK server, one a line; fails when no server answers.
jack_destinations() {
    command -v jack_lsp >/dev/null || return 1
    local listing
    listing=$(JACK_NO_START_SERVER=1 jack_lsp -p -t 2>/dev/null) || return 1
    # jack_lsp -p -t: the port name, then its properties and its type, each indented.
    awk '/^[^\t]/ { port = $0; input = 0; next }
         /^\tproperties:/ { input = index($0, "input,") > 0; next }
         /raw midi/ && input { print port }' <<<"$listing"
}

# Whether a listing names anything but the ALSA loopback port, which makes no sound.
synth_listed() {
    grep -v 'Midi Through' <<<"$1" | grep -q .
}

destinations() {
    if [[ $1 == alsa ]]; then alsa_destinations; else jack_destinations; fi
}

# The desktop's sound server as FluidSynth names its driver: PipeWire when this FluidSynth
# has a driver for it, else PulseAudio (which PipeWire also answers as, through
# pipewire-pulse), else ALSA itself.
desktop_audio() {
    local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    if [[ -S $runtime/pipewire-0 ]] && fluidsynth -a help 2>&1 | grep -q "'pipewire'"; then
        echo pipewire
    elif [[ -n ${PULSE_SERVER:-} || -S $runtime/pulse/native ]] ||
        { command -v pactl >/dev/null && timeout 2 pactl info >/dev/null 2>&1; }; then
        echo pulseaudio
    else
        echo alsa
    fi
}

# Whether a PipeWire server answers for this session.
pipewire_runs() {
    local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    [[ -S $runtime/${PIPEWIRE_REMOTE:-pipewire-0} ]]
}

# notify SUMMARY BODY: a desktop notification, for a user who started the program from the
# menu. It must never hold the launch up nor fail it: notify-send waits for a reply that no
# notification service may give, so it runs detached, bounded, and its errors are dropped.
notify() {
    command -v notify-send >/dev/null || return 0
    (timeout 10 notify-send --app-name=VELMOR --icon=velmor --urgency=normal -- "$1" "$2" \
        </dev/null >/dev/null 2>&1 &)
    return 0
}

# without_sound REASON ADVICE COMMAND...: one line on the terminal and a notification, then
# the command alone.
without_sound() {
    echo "VELMOR will have no sound: $1; $2" >&2
    notify "VELMOR will have no sound" "${1^}. ${2^}."
    shift 2
    exec "$@"
}

# How to get what is missing: the project's own script in a checkout, the packages installed.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -x $here/install-deps.sh ]]; then
    install_advice="install them ($here/install-deps.sh)"
else
    install_advice="install the packages fluidsynth and fluid-soundfont-gm"
fi

# Which system VELMOR will use, and whether a synthesizer is listed there already.
system=""
listing=""
if listing=$(alsa_destinations); then
    system=alsa
    # With nothing on ALSA, VELMOR goes to JACK: a synthesizer there will do.
    [[ -n $listing ]] || listing=$(jack_destinations) || listing=""
elif listing=$(jack_destinations); then
    system=jack
else
    listing=""
fi
synth_listed "$listing" && exec "$@"

# Debian does not route libjack to PipeWire: without pw-jack the command would find neither
# system here.
if [[ -z $system && -z ${!pw_jack_mark:-} ]] && pipewire_runs && command -v pw-jack >/dev/null
then
    export "$pw_jack_mark=1"
    exec pw-jack "$0" "$@"
fi

if [[ -z $system ]]; then
    without_sound "neither the ALSA sequencer (/dev/snd/seq) nor a JACK server is there" \
        "start a synthesizer (FluidSynth, Qsynth) on one of them, then VELMOR again" "$@"
fi
if ! command -v fluidsynth >/dev/null || [[ ! -r $soundfont ]]; then
    without_sound "FluidSynth or its soundfont $soundfont is missing" \
        "$install_advice or start a synthesizer, then VELMOR again" "$@"
fi

if [[ $system == alsa ]]; then
    drivers=(-m alsa_seq -a "$(desktop_audio)")
else
    drivers=(-m jack -a jack -j)
fi
log=$(mktemp "${XDG_RUNTIME_DIR:-/tmp}/velmor-fluidsynth.XXXXXX" 2>/dev/null || mktemp)
# FluidSynth's shell reads from this script: it ends by itself when the script does, even
# when the script is killed.
exec {synth_in}> >(exec fluidsynth "${drivers[@]}" -g "$gain" "$soundfont" >"$log" 2>&1)
synth=$!

stop_synth() {
    [[ -n ${synth:-} ]] || return 0
    exec {synth_in}>&-
    kill -TERM "$synth" 2>/dev/null
    local step
    for ((step = 0; step < 20; ++step)); do
        kill -0 "$synth" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$synth" 2>/dev/null
    synth=""
}
trap 'stop_synth; rm -f "$log"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((step = 0; step < wait_steps; ++step)); do
    kill -0 "$synth" 2>/dev/null || break
    synth_listed "$(destinations "$system")" && break
    sleep "$wait_step"
done
if ! kill -0 "$synth" 2>/dev/null || ! synth_listed "$(destinations "$system")"; then
    stop_synth
    trap - EXIT
    without_sound "FluidSynth did not start (its messages: $log)" \
        "start a synthesizer (FluidSynth, Qsynth), then VELMOR again" "$@"
fi

# The command runs as a child that the script waits for, so that a stop sent to the script
# alone (a desktop ending the launcher it started, a kill of its process) reaches the
# command at once: bash runs a trap only between commands, never during one in the
# foreground. A child started with & ignores SIGINT, so Ctrl+C is passed on as SIGTERM. The
# script ends with the command's status, and FluidSynth is stopped then, whichever way the
# command ended.
"$@" {synth_in}>&- &
command_pid=$!
stop_command() {
    kill -TERM "$command_pid" 2>/dev/null
    ended_by=$1
}
ended_by=""
trap 'stop_command 130' INT
trap 'stop_command 143' TERM
# A wait ends early when a trap runs; bash keeps the status of a child that has ended.
while kill -0 "$command_pid" 2>/dev/null; do
    wait "$command_pid"
done
wait "$command_pid"
status=$?
exit "${ended_by:-$status}"
