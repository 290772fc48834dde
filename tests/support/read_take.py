#!/usr/bin/python3
# SPDX-FileCopyrightText: 2027 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Reads a Standard MIDI File with mido, a reader of its own, and prints what a player of it
# hears: a first line "format F tracks N division D", then one line per event in the order
# of the merged tracks, its time in seconds from the file's start (through every tempo) and
# either the message's bytes in hex or "marker TEXT" / "tempo MICROSECONDS".
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print(f"format {midi.type} tracks {len(midi.tracks)} division {midi.ticks_per_beat}")
now = 0.0
for message in midi:
    now += message.time
    if message.is_meta:
        if message.type == "marker":
            print(f"{now:.6f} marker {message.text}")
        elif message.type == "set_tempo":
            print(f"{now:.6f} tempo {message.tempo}")
    else:
        print(f"{now:.6f} " + " ".join(f"{byte:02x}" for byte in message.bytes()))
