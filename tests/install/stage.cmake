# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs the release build into a staging folder, as a distribution would (DESTDIR, prefix
# /usr), and builds its Debian package. Run by CTest before the tests that inspect both.
#   cmake -DRELEASE_DIR=... -DSTAGE_DIR=... -DPACKAGE_DIR=... -DCPACK=... -P stage.cmake
foreach(variable RELEASE_DIR STAGE_DIR PACKAGE_DIR CPACK)
    if(NOT ${variable})
        message(FATAL_ERROR "stage.cmake needs -D${variable}=...")
    endif()
endforeach()

# Nothing of an earlier run may stand in for a file that this one failed to make.
file(REMOVE_RECURSE ${STAGE_DIR} ${PACKAGE_DIR})

execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE_DIR}
            ${CMAKE_COMMAND} --install ${RELEASE_DIR} --prefix /usr
    COMMAND_ERROR_IS_FATAL ANY)

execute_process(
    COMMAND ${CPACK} -G DEB --config ${RELEASE_DIR}/CPackConfig.cmake -B ${PACKAGE_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
