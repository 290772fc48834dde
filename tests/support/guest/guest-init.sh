#!/bin/sh
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The guest's second init (PID 1, busybox's shell), on the host's root under the tmpfs overlay
# that first-init.sh has mounted: runs the command that velmor-guest.sh left in its control
# share (/run/velmor-guest/command, a shell script that changes to the working directory and
# execs the command in a clean environment) with stdout and stderr on the ports given as
# arguments, and leaves its exit status in the share before the guest powers off.
bb=/bin/busybox
ctl=/run/velmor-guest
: >$ctl/started
# In the background, so that this shell, as PID 1, reaps the orphans while it waits.
$bb sh $ctl/command </dev/null >"$1" 2>"$2" &
wait $!
echo $? >$ctl/status
$bb sync
$bb reboot -f
