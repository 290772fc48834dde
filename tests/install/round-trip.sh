#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The Debian package's life on a system, with dpkg as a user runs it: the previous release
# installed and upgraded to this one, this one removed; this one installed afresh and
# removed. After each install the files dpkg lists are there (and the previous release's
# that this one dropped are gone), the menu finds the entry and the icon theme's cache the
# icon; after each removal no file or directory of either release is left, the directories
# they were installed into hold what they held before, and neither menu nor cache knows the
# program. Only in the test guest, whose root is a throwaway layer over the host's.
#
#     round-trip.sh OLD_PACKAGE_DIR NEW_PACKAGE_DIR
#
# Each finding is one line "round-trip.sh: <step>: <path or field>: <what is wrong>".
set -uo pipefail

me=round-trip.sh
fail() {
    echo "$me: $*" >&2
    exit 125
}
[[ -e /run/velmor-guest/command ]] || fail "this installs packages: it runs only in the test guest"
(($# == 2)) || fail "usage: $me OLD_PACKAGE_DIR NEW_PACKAGE_DIR"
one_deb() {
    local debs=("$1"/*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in $1: ${debs[*]}"
    echo "${debs[0]}"
}
old=$(one_deb "$1") || exit
new=$(one_deb "$2") || exit
old_version=$(dpkg-deb -f "$old" Version)
new_version=$(dpkg-deb -f "$new" Version)
dpkg --compare-versions "$new_version" gt "$old_version" ||
    fail "$new is version $new_version, not newer than $old ($old_version)"
# Installed or not, by dpkg's status: `dpkg -s` succeeds for a package that was removed but
# not purged as well ("deinstall ok config-files"), whose left files this test would then
# count as the package's. Those are purged first, in the guest's throwaway root.
status=$(dpkg-query -W -f='${Status}' velmor 2>/dev/null)
case $status in
"" | *" not-installed") ;;
*" config-files")
    dpkg --purge velmor >/dev/null 2>&1 || fail "velmor's files left from a removal could not be purged"
    ;;
"install ok installed") fail "velmor is installed in the guest before the test" ;;
*) fail "velmor is in the guest before the test, dpkg status: '$status'" ;;
esac

# man-db's trigger re-indexes every manual page: minutes over 9p under emulation.
rm -f /var/lib/man-db/auto-update

findings=0
finding() {
    echo "$me: $*" >&2
    findings=$((findings + 1))
}

# The paths that either package holds, from the archives themselves.
package_paths() {
    dpkg-deb --fsys-tarfile "$1" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$'
}
mapfile -t all_paths < <({ package_paths "$old"; package_paths "$new"; } | sort -u)
# Every directory the packages install into, and what it holds, one level down: a file or
# directory left there after a removal shows up here. Caches that dpkg's triggers rebuild
# (the icon theme's) are the same path before and after, so they do not.
watched_dirs=()
for path in "${all_paths[@]}"; do
    watched_dirs+=("$(dirname "$path")")
done
mapfile -t watched_dirs < <(printf '%s\n' "${watched_dirs[@]}" | sort -u)
snapshot() {
    local dir
    for dir in "${watched_dirs[@]}"; do
        [[ -d $dir ]] && find "$dir" -mindepth 1 -maxdepth 1 -printf '%p\n'
    done | sort
    ls -d /var/lib/dpkg/info/velmor.* 2>/dev/null
}
pristine=$(snapshot)

run_dpkg() {
    local step=$1
    shift
    local log
    log=$(dpkg "$@" 2>&1) || {
        finding "$step: dpkg $* failed:"
        echo "$log" >&2
        return 1
    }
}

# The package installed at `version`, and every file it lists there.
check_installed() {
    local step=$1 version=$2
    local status
    status=$(dpkg-query -W -f='${Status} ${Version}' velmor 2>&1)
    [[ $status == "install ok installed $version" ]] ||
        finding "$step: dpkg status: '$status', not 'install ok installed $version'"
    mapfile -t listed < <(dpkg -L velmor)
    ((${#listed[@]} > 0)) || finding "$step: dpkg -L velmor lists nothing"
    local path
    for path in "${listed[@]}"; do
        [[ -e $path ]] || finding "$step: $path: listed by dpkg -L but missing"
    done
}

# After a removal: no path of either package left but the directories that were there
# before, no record in dpkg's database, and the watched directories as they were.
check_removed() {
    local step=$1
    local status
    status=$(dpkg-query -W -f='${Status}' velmor 2>/dev/null)
    [[ -z $status || $status == "unknown ok not-installed" || $status == "deinstall ok not-installed" ]] ||
        finding "$step: dpkg status after removal: '$status'"
    # Every path's directory is watched, so the snapshot says whether it was there before:
    # the shared directories (/usr/bin) were, the package's own must be gone.
    local path
    for path in "${all_paths[@]}"; do
        [[ -e $path ]] && ! grep -qxF -- "$path" <<<"$pristine" &&
            finding "$step: $path: left behind"
    done
    local now
    now=$(snapshot)
    if [[ $now != "$pristine" ]]; then
        finding "$step: what the package's directories hold differs from before the install:"
        diff <(echo "$pristine") <(echo "$now") | grep '^[<>]' >&2
    fi
    check_menu "$step" none
    if strings /usr/share/icons/hicolor/icon-theme.cache 2>/dev/null | grep -qx velmor; then
        finding "$step: /usr/share/icons/hicolor/icon-theme.cache: still lists velmor"
    fi
}

# The icon theme's cache, rebuilt by gtk-update-icon-cache's trigger, lists the icon: the
# menus find it by name.
check_icon_cache() {
    local step=$1
    local icon
    icon=$(sed -n 's/^Icon=//p' /usr/share/applications/io.github.velmor.Velmor.desktop)
    [[ -n $icon ]] || { finding "$step: the desktop entry names no icon"; return; }
    strings /usr/share/icons/hicolor/icon-theme.cache | grep -qxF "$icon" ||
        finding "$step: /usr/share/icons/hicolor/icon-theme.cache: no icon '$icon'"
}

# What a desktop's menu reads, through GLib as GNOME's and others' do: the entry by its id,
# shown, running velmor with the icon of that name; or, once removed, no entry at all.
menu_entry() {
    /usr/bin/python3 - "$1" <<'PYTHON'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio

try:
    app = Gio.DesktopAppInfo.new(sys.argv[1])
except TypeError:  # no such entry: the constructor returns NULL
    app = None
if app is None:
    print("none")
else:
    # A themed icon's first name is the entry's; GLib adds its "-symbolic" fallback.
    icon = app.get_icon()
    name = icon.get_names()[0] if isinstance(icon, Gio.ThemedIcon) else "no-themed-icon"
    print(app.get_executable(), name, "shown" if app.should_show() else "hidden")
PYTHON
}
app_id=io.github.velmor.Velmor
check_menu() {
    local step=$1 wanted=$2
    local found
    found=$(menu_entry "$app_id.desktop" 2>&1)
    [[ $found == "$wanted" ]] || finding "$step: the menu's entry $app_id.desktop: '$found', not '$wanted'"
}
menu_wanted="velmor velmor shown"

echo "$me: $old_version, then the upgrade to $new_version, then its removal"
if run_dpkg "install $old_version" -i "$old"; then
    check_installed "install $old_version" "$old_version"
    mapfile -t old_files < <(dpkg -L velmor)
    if run_dpkg "upgrade to $new_version" -i "$new"; then
        check_installed "upgrade to $new_version" "$new_version"
        check_icon_cache "upgrade to $new_version"
        check_menu "upgrade to $new_version" "$menu_wanted"
        mapfile -t new_files < <(dpkg -L velmor)
        for path in "${old_files[@]}"; do
            if [[ -e $path && ! -d $path ]] && ! printf '%s\n' "${new_files[@]}" | grep -qxF "$path"; then
                finding "upgrade to $new_version: $path: of $old_version, still there"
            fi
        done
    fi
    run_dpkg "remove $new_version" -r velmor && check_removed "remove after the upgrade"
    run_dpkg "purge" --purge velmor
fi

echo "$me: $new_version installed afresh, then removed"
if run_dpkg "install $new_version" -i "$new"; then
    check_installed "install $new_version" "$new_version"
    check_icon_cache "install $new_version"
    check_menu "install $new_version" "$menu_wanted"
    run_dpkg "remove $new_version" -r velmor && check_removed "remove"
fi

if ((findings > 0)); then
    echo "$me: $findings findings" >&2
    exit 1
fi
echo "$me: no findings"
