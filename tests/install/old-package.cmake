# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Builds the Debian package of an earlier release from its commit, for the upgrade test:
# the commit's tree exported with git archive into WORK_DIR/source, a release build of it
# beside, and its package into WORK_DIR/package. Kept between runs: a package already made
# from the same commit is used as it is.
#   cmake -DSOURCE_DIR=... -DCOMMIT=... -DWORK_DIR=... -DJOBS=... -P old-package.cmake
foreach(variable SOURCE_DIR COMMIT WORK_DIR JOBS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "old-package.cmake needs -D${variable}=...")
    endif()
endforeach()

set(stamp ${WORK_DIR}/commit)
set(package_dir ${WORK_DIR}/package)
file(GLOB debs ${package_dir}/*.deb)
if(EXISTS ${stamp})
    file(READ ${stamp} made_from)
    list(LENGTH debs count)
    if(made_from STREQUAL COMMIT AND count EQUAL 1)
        message(STATUS "The package of ${COMMIT}, made before: ${debs}")
        return()
    endif()
endif()

find_program(GIT git REQUIRED)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/source)
execute_process(
    COMMAND ${GIT} -C ${SOURCE_DIR} archive --format=tar ${COMMIT}
    COMMAND tar -x -C ${WORK_DIR}/source
    RESULT_VARIABLE results
    ERROR_VARIABLE errors)
foreach(result IN LISTS results)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "git archive ${COMMIT} of ${SOURCE_DIR} failed: ${errors}")
    endif()
endforeach()

# As the release's package was made: a release build without tests, installed under /usr.
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/source -B ${WORK_DIR}/build
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
            ${CMAKE_COMMAND} --build ${WORK_DIR}/build -j ${JOBS}
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${WORK_DIR}/build/CPackConfig.cmake
            -B ${package_dir}
    WORKING_DIRECTORY ${WORK_DIR}/build
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${package_dir}/_CPack_Packages)
file(WRITE ${stamp} ${COMMIT})
