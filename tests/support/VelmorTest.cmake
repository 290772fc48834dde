# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# How every test is declared: its executable, its labels and its share of the JACK lock.
#
# Each ctest test has labels on two axes. "area:<area>" is the part of the program (or of the
# rig) it tests, exactly one; "needs:<need>" is what the machine has to offer besides the build,
# one or more, "needs:none" alone when nothing. `ctest -L area:sound` picks an area,
# `ctest -LE needs:guest` leaves out what a machine cannot run. Either list below declares its
# values; any other is an error at configure time. Both are global properties, so that they
# hold in every directory that declares tests.
include_guard(GLOBAL)
include(GoogleTest)

set_property(GLOBAL PROPERTY VELMOR_TEST_AREAS
    core            # the Qt-free core: notes, keys, chords, accompaniment
    window          # the window on the offscreen platform
    cli             # the command line of the built program
    midi            # the system MIDI output and the turn JACK clients take
    synth           # the built-in synthesizer: its loader, its module, its parts
    sound           # the built-in synthesizer heard from the running program
    e2e             # the real program under a virtual X server
    screenshot      # the README's picture of the window
    reliability     # faults, floods, long runs, memcheck, ThreadSanitizer
    accessibility   # the windows over the accessibility bus
    wayland         # a Wayland desktop
    alsa            # the kernel's ALSA sequencer
    desktop         # sound on plain ALSA, on PipeWire, from the installed package
    install         # the installed tree
    package         # the Debian package and what distributions check
    fuzz            # the core under libFuzzer
    format          # the C++ files' format
    support         # the rig itself
)
set_property(GLOBAL PROPERTY VELMOR_TEST_NEEDS
    none            # nothing besides the build
    jack            # a JACK dummy server of its own
    x11             # a virtual X server (Xvfb)
    pipewire        # PipeWire and WirePlumber
    wayland         # a Wayland compositor (sway)
    guest           # a QEMU guest (tests/support/guest)
    slow            # minutes of running
)

# Sets `out` to the labels of a test in `area` that needs `needs`.
function(velmor_test_label_list out area)
    set(needs ${ARGN})
    get_property(areas GLOBAL PROPERTY VELMOR_TEST_AREAS)
    get_property(known_needs GLOBAL PROPERTY VELMOR_TEST_NEEDS)
    if(NOT area IN_LIST areas)
        message(FATAL_ERROR "Test area \"${area}\" is not one of: ${areas}")
    endif()
    if(NOT needs)
        message(FATAL_ERROR "A test in area \"${area}\" says no NEEDS: give none when it needs "
                            "nothing")
    endif()
    set(labels area:${area})
    foreach(need IN LISTS needs)
        if(NOT need IN_LIST known_needs)
            message(FATAL_ERROR "Test need \"${need}\" is not one of: ${known_needs}")
        endif()
        list(APPEND labels needs:${need})
    endforeach()
    set(others ${needs})
    list(REMOVE_ITEM others none)
    if("none" IN_LIST needs AND others)
        message(FATAL_ERROR "A test in area \"${area}\" needs none, and also: ${others}")
    endif()
    set(${out} ${labels} PARENT_SCOPE)
endfunction()

# velmor_test_labels(<test>... AREA <area> NEEDS <need>...)
#
# The two labels of tests made with add_test.
function(velmor_test_labels)
    cmake_parse_arguments(ARG "" "AREA" "NEEDS" ${ARGN})
    if(NOT ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "velmor_test_labels: no test named")
    endif()
    velmor_test_label_list(labels "${ARG_AREA}" ${ARG_NEEDS})
    set_property(TEST ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY LABELS ${labels})
endfunction()

# velmor_discover_tests(<target> AREA <area> NEEDS <need>... [JACK_LOCK] [TIMEOUT <seconds>]
#                       [PREFIX <prefix>] [FILTER <gtest filter>] [PROPERTIES <name> <value>...])
#
# The GoogleTest cases of <target> as ctest tests (TIMEOUT: 300 s each unless given), with their
# two labels. JACK_LOCK: they take turns on one lock, since every instance of the program (and
# of its synthesizer's module) opens a JACK client of the same name, "VELMOR", and JACK clients
# that open at the same moment under one name collide. FILTER selects the cases of one call, for
# a target whose cases are discovered in parts.
function(velmor_discover_tests target)
    cmake_parse_arguments(ARG "JACK_LOCK" "AREA;TIMEOUT;PREFIX;FILTER" "NEEDS;PROPERTIES" ${ARGN})
    velmor_test_label_list(labels "${ARG_AREA}" ${ARG_NEEDS})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(properties TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
    if(ARG_JACK_LOCK)
        list(APPEND properties RESOURCE_LOCK velmor_jack_client)
    endif()
    set(options)
    if(ARG_PREFIX)
        list(APPEND options TEST_PREFIX ${ARG_PREFIX})
    endif()
    if(ARG_FILTER)
        list(APPEND options TEST_FILTER ${ARG_FILTER})
    endif()
    # One list of tests per call: a target may be discovered in parts.
    get_property(part TARGET ${target} PROPERTY VELMOR_TEST_PARTS)
    if(NOT part)
        set(part 0)
    endif()
    math(EXPR next "${part} + 1")
    set_property(TARGET ${target} PROPERTY VELMOR_TEST_PARTS ${next})
    set(test_list ${target}_tests_${part})
    gtest_discover_tests(${target} ${options} DISCOVERY_TIMEOUT 60 TEST_LIST ${test_list}
                         PROPERTIES ${properties})
    # The labels are set once the tests are discovered: gtest_discover_tests writes a list given
    # in PROPERTIES as separate words, which set_tests_properties takes for other properties.
    # Before the target is built there is no list, only a placeholder that fails.
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${test_list}_labels.cmake)
    file(WRITE ${label_file}
         "if(${test_list})\n"
         "  set_tests_properties(\${${test_list}} PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# velmor_test(<name> SOURCES <file>... AREA <area> NEEDS <need>...
#             [LIBS <library>...] [DEFINES <definition>...] [PROGRAM] [JACK_LOCK] [OWN_MAIN]
#             [TIMEOUT <seconds>] [PREFIX <prefix>] [FILTER <gtest filter>]
#             [PROPERTIES <name> <value>...])
# velmor_test(<name> SOURCES <file>... IN_GUEST [LIBS ...] [DEFINES ...] [PROGRAM])
#
# A GoogleTest executable and its cases as ctest tests (see velmor_discover_tests). It includes
# from the repository's root and links GoogleTest's main, or only GoogleTest with OWN_MAIN.
# PROGRAM: its tests run the built program, which is built first with its synthesizer's module.
# IN_GUEST: its cases run in QEMU guests, each ctest a velmor_guest_test() with its own labels;
# none is discovered here, and the guest's kernel and first root are made first.
function(velmor_test name)
    cmake_parse_arguments(ARG "PROGRAM;JACK_LOCK;OWN_MAIN;IN_GUEST" "AREA;TIMEOUT;PREFIX;FILTER"
                          "SOURCES;LIBS;DEFINES;NEEDS;PROPERTIES" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "velmor_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(ARG_OWN_MAIN)
        set(gtest GTest::gtest)
    else()
        set(gtest GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${gtest} velmor_warnings)
    if(ARG_DEFINES)
        target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    endif()
    if(ARG_PROGRAM)
        add_dependencies(${name} velmor velmor_synth)
    endif()
    if(ARG_IN_GUEST)
        add_dependencies(${name} velmor_guest_image)
        return()
    endif()
    set(discover AREA ${ARG_AREA} NEEDS ${ARG_NEEDS} PROPERTIES ${ARG_PROPERTIES})
    foreach(option TIMEOUT PREFIX FILTER)
        if(ARG_${option})
            list(APPEND discover ${option} ${ARG_${option}})
        endif()
    endforeach()
    if(ARG_JACK_LOCK)
        list(APPEND discover JACK_LOCK)
    endif()
    velmor_discover_tests(${name} ${discover})
endfunction()
