#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The checks that distributions and software centres run, each over what it reads: fails
# with one line per finding, naming the file and the finding, and passes only when the tool
# reports neither an error nor a warning.
#
#     check.sh lintian PACKAGE_DIR     the Debian package (lintian, infos shown)
#     check.sh appstream STAGE_DIR     the installed tree's AppStream metainfo
#     check.sh desktop STAGE_DIR       the installed desktop entries
#     check.sh reuse SOURCE_DIR        the licence and copyright of every file (REUSE)
set -uo pipefail

me=check.sh
fail() {
    echo "$me: $*" >&2
    exit 1
}
(($# == 2)) || fail "usage: $me lintian|appstream|desktop|reuse DIR"
check=$1
dir=$2
[[ -d $dir ]] || fail "$check: no directory $dir"
tool_for() {
    command -v "$1" >/dev/null || fail "$check: $1 is not installed (scripts/install-deps.sh --test)"
}

case $check in
lintian)
    tool_for lintian
    debs=("$dir"/*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "lintian: expected one package in $dir"
    # "E: velmor: tag [usr/path]": the tag and the file it is about.
    output=$(lintian --fail-on error,warning --display-info "${debs[0]}" 2>&1)
    status=$?
    echo "$output"
    findings=$(grep -E '^[EW]: ' <<<"$output")
    if [[ -n $findings ]]; then
        sed "s|^|$me: lintian: ${debs[0]}: |" <<<"$findings" >&2
        exit 1
    fi
    ((status == 0)) || fail "lintian: ${debs[0]}: lintian ended with status $status"
    ;;
appstream)
    tool_for appstreamcli
    files=("$dir"/usr/share/metainfo/*.metainfo.xml)
    [[ -f ${files[0]} ]] || fail "appstream: no metainfo in $dir/usr/share/metainfo"
    # Pedantic notes and infos are shown; errors and warnings fail.
    output=$(appstreamcli validate-tree --pedantic --no-net --no-color "$dir" 2>&1)
    status=$?
    echo "$output"
    findings=$(grep -E '^ *[EW]: ' <<<"$output")
    if [[ -n $findings ]]; then
        sed -E "s|^ *|$me: appstream: ${files[*]}: |" <<<"$findings" >&2
        exit 1
    fi
    ((status == 0)) || fail "appstream: $dir: appstreamcli ended with status $status"
    ;;
desktop)
    tool_for desktop-file-validate
    files=("$dir"/usr/share/applications/*.desktop)
    [[ -f ${files[0]} ]] || fail "desktop: no desktop entry in $dir/usr/share/applications"
    found=0
    for file in "${files[@]}"; do
        # It prints nothing for a clean entry: errors, warnings and hints alike are findings.
        output=$(desktop-file-validate "$file" 2>&1)
        status=$?
        if [[ -n $output || $status -ne 0 ]]; then
            sed "s|^|$me: desktop: |" <<<"${output:-$file: status $status}" >&2
            found=1
        fi
    done
    ((found == 0)) || exit 1
    echo "$me: desktop: ${files[*]}: clean"
    ;;
reuse)
    tool_for reuse
    output=$(reuse --root "$dir" lint 2>&1)
    status=$?
    echo "$output"
    if ((status != 0)); then
        # Its report lists the files under the heading of what each lacks.
        awk -v me="$me" '
            /^# / { heading = substr($0, 3) }
            /^\* / && heading != "SUMMARY" { print me ": reuse: " substr($0, 3) ": " tolower(heading) }
        ' <<<"$output" >&2
        fail "reuse: $dir is not REUSE-compliant"
    fi
    ;;
*)
    fail "unknown check $check"
    ;;
esac
