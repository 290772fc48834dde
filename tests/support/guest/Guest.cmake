# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# velmor_guest_test(NAME <ctest name> TIMEOUT <seconds> AREA <area> [NEEDS <need>...]
#                   [NO_SEQ] [NO_CARD] [VIRMIDI] [PIPEWIRE] [RESULTS <dir>]
#                   [WORKING_DIRECTORY <dir>]
#                   COMMAND <command...>)
#
# A ctest that runs COMMAND as root in a guest of its own (velmor-guest.sh): TIMEOUT bounds
# the guest, boot included; ctest's own timeout is a little longer, so that the runner's
# report (the console's last lines) comes first. NO_SEQ boots without the ALSA sequencer,
# NO_CARD without a sound card, VIRMIDI with a virtual MIDI card on the sequencer, PIPEWIRE
# keeps ALSA's default device on PipeWire, RESULTS is a host directory shared at the same
# path. COMMAND runs in WORKING_DIRECTORY (default: the current binary directory), which the
# guest sees read-only beneath a throwaway layer. Each guest takes two processors. AREA and
# NEEDS are its labels (VelmorTest.cmake); every such test needs "guest" besides NEEDS, and
# the quick run (./test.sh --quick) leaves them out.
function(velmor_guest_test)
    cmake_parse_arguments(ARG "NO_SEQ;NO_CARD;VIRMIDI;PIPEWIRE" "NAME;TIMEOUT;AREA;RESULTS;WORKING_DIRECTORY"
                          "NEEDS;COMMAND" ${ARGN})
    if(NOT ARG_NAME OR NOT ARG_TIMEOUT OR NOT ARG_AREA OR NOT ARG_COMMAND)
        message(FATAL_ERROR "velmor_guest_test: NAME, TIMEOUT, AREA and COMMAND are required")
    endif()
    set(options --image ${VELMOR_GUEST_IMAGE_DIR} --timeout ${ARG_TIMEOUT})
    if(ARG_NO_SEQ)
        list(APPEND options --no-seq)
    endif()
    if(ARG_NO_CARD)
        list(APPEND options --no-card)
    endif()
    if(ARG_VIRMIDI)
        list(APPEND options --virmidi)
    endif()
    if(ARG_PIPEWIRE)
        list(APPEND options --pipewire)
    endif()
    if(ARG_RESULTS)
        list(APPEND options --results ${ARG_RESULTS})
    endif()
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    add_test(NAME ${ARG_NAME}
             COMMAND ${VELMOR_GUEST_RUNNER} ${options} -- ${ARG_COMMAND}
             WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    math(EXPR ctest_timeout "${ARG_TIMEOUT} + 30")
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ctest_timeout} PROCESSORS 2)
    velmor_test_labels(${ARG_NAME} AREA "${ARG_AREA}" NEEDS guest ${ARG_NEEDS})
endfunction()
