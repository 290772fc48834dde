# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Writes the Debian package's changelog from CHANGELOG.md, newest release first:
#   cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=velmor
#         -DMAINTAINER="Name <address>" -P debian-changelog.cmake
# A release is a heading "## VERSION (YYYY-MM-DD)" and its list: "- " starts an item, lines
# indented by two spaces continue it. Lines of the file before the first heading are its
# preamble, not part of any release.
foreach(variable CHANGELOG OUTPUT PACKAGE MAINTAINER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "debian-changelog.cmake needs -D${variable}=...")
    endif()
endforeach()

# The weekday of a date, as RFC 5322 names it (Zeller's congruence, Gregorian calendar).
function(weekday year month day out)
    if(month LESS 3)
        math(EXPR month "${month} + 12")
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR k "${year} % 100")
    math(EXPR j "${year} / 100")
    # 0 is Saturday.
    math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
    set(names Sat Sun Mon Tue Wed Thu Fri)
    list(GET names ${h} name)
    set(${out} ${name} PARENT_SCOPE)
endfunction()

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

file(STRINGS ${CHANGELOG} source_lines)
set(releases) # one "version;year;month;day" per release, newest first
set(in_release OFF)
set(line_number 0)
foreach(line IN LISTS source_lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
        set(in_release ON)
        list(LENGTH releases index)
        list(APPEND releases ${index})
        set(release_${index}_version ${CMAKE_MATCH_1})
        set(release_${index}_date ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
        set(release_${index}_text "")
    elseif(line MATCHES "^#")
        if(in_release)
            message(FATAL_ERROR "${CHANGELOG}:${line_number}: not a release heading "
                                "\"## VERSION (YYYY-MM-DD)\": ${line}")
        endif()
    elseif(in_release AND line MATCHES "^- (.*)$")
        string(APPEND release_${index}_text "  * ${CMAKE_MATCH_1}\n")
    elseif(in_release AND line MATCHES "^  ([^ ].*)$")
        string(APPEND release_${index}_text "    ${CMAKE_MATCH_1}\n")
    elseif(in_release AND NOT line STREQUAL "")
        message(FATAL_ERROR "${CHANGELOG}:${line_number}: neither an item nor its continuation: "
                            "${line}")
    endif()
endforeach()
list(LENGTH releases count)
if(count EQUAL 0)
    message(FATAL_ERROR "${CHANGELOG}: no release heading \"## VERSION (YYYY-MM-DD)\"")
endif()

# The file gives dates, Debian's format a time too. Releases of one day must still come in
# order: the oldest is at midnight, each later one a minute after the one before.
set(text "")
foreach(index IN LISTS releases)
    list(GET release_${index}_date 0 year)
    list(GET release_${index}_date 1 month)
    list(GET release_${index}_date 2 day)
    math(EXPR month "${month}") # "09" to 9, decimal
    math(EXPR day "${day}")
    weekday(${year} ${month} ${day} name)
    math(EXPR month_index "${month} - 1")
    list(GET month_names ${month_index} month_name)
    math(EXPR minute "${count} - 1 - ${index}")
    if(minute LESS 10)
        set(minute 0${minute})
    endif()
    if(day LESS 10)
        set(day 0${day})
    endif()
    string(APPEND text
        "${PACKAGE} (${release_${index}_version}) unstable; urgency=medium\n\n"
        "${release_${index}_text}\n"
        " -- ${MAINTAINER}  ${name}, ${day} ${month_name} ${year} 00:${minute}:00 +0000\n")
    math(EXPR last "${count} - 1")
    if(NOT index EQUAL last)
        string(APPEND text "\n")
    endif()
endforeach()
file(WRITE ${OUTPUT} "${text}")
