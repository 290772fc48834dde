#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs the Debian package in PACKAGE_DIR with dpkg -i, as a user would, then runs the
# command. Only in the test guest, whose root is a throwaway layer over the host's.
#
#     install-package.sh PACKAGE_DIR COMMAND [ARGS...]
#
# man-db's trigger rebuilds the index of every manual page on the system: over 9p under
# emulation that alone takes over two minutes, against ten seconds for all the rest. Its
# switch is off here (on a desktop it runs once, in the background of the install).
set -uo pipefail

fail() {
    echo "install-package.sh: $*" >&2
    exit 125
}
[[ -e /run/velmor-guest/command ]] ||
    fail "this installs a package: it runs only in the test guest"
dir=${1:?usage: install-package.sh PACKAGE_DIR COMMAND...}
shift
debs=("$dir"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in $dir: ${debs[*]}"

rm -f /var/lib/man-db/auto-update
log=$(mktemp)
start=${EPOCHREALTIME/./}
if ! dpkg -i "${debs[0]}" >"$log" 2>&1; then
    cat "$log" >&2
    fail "dpkg -i ${debs[0]} failed"
fi
tenths=$(((${EPOCHREALTIME/./} - start) / 100000))
echo "install-package.sh: dpkg -i took $((tenths / 10)).$((tenths % 10)) s"
"$@"
