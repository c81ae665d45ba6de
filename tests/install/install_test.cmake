# Installs the build into a staging directory, builds the consumer programs
# (C and C++) against the staged library with pkg-config and with
# find_package, and runs them on a simulated board.
#
# -D: BUILD_DIR, WORK_DIR, CONSUMER_DIR, C_COMPILER, CXX_COMPILER, C_FLAGS,
#     CXX_FLAGS, TOOLCHAIN_FILE (cross builds), EMULATOR, SIMRUN, BOARDSIM,
#     LIBDIR, INCLUDEDIR, SBINDIR, BINDIR, PROGRAMS
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
set(usr ${stage}/usr)

# ---- install: Runtime and Development, the simulator apart -----------------------
foreach(component Runtime Development)
  run(${CMAKE_COMMAND} -E env DESTDIR=${stage}
      ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component})
endforeach()
run(${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/sim
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component Simulator)

set(expected
  ${LIBDIR}/libNorvane.so.0 ${LIBDIR}/libNorvane.so ${INCLUDEDIR}/norvane.h
  ${LIBDIR}/pkgconfig/norvane.pc ${LIBDIR}/cmake/Norvane/NorvaneConfig.cmake
  ${LIBDIR}/cmake/Norvane/NorvaneConfigVersion.cmake ${LIBDIR}/cmake/Norvane/NorvaneTargets.cmake
  share/man/man3/libNorvane.3.gz)
foreach(p ${PROGRAMS})
  list(APPEND expected ${SBINDIR}/${p} share/man/man8/${p}.8.gz)
endforeach()
foreach(f ${expected})
  expect_exists(${usr}/${f})
endforeach()
file(READ_SYMLINK ${usr}/${LIBDIR}/libNorvane.so link)
expect_equal("${link}" "libNorvane.so.0" "development link")
expect_missing(${usr}/${BINDIR}/boardsim)
expect_missing(${usr}/lib/boardsim)
expect_exists(${WORK_DIR}/sim/usr/${BINDIR}/boardsim)
expect_exists(${WORK_DIR}/sim/usr/lib/boardsim/libboardsim.so)

# ---- pkg-config ---------------------------------------------------------------------
set(pcenv PKG_CONFIG_LIBDIR=${usr}/${LIBDIR}/pkgconfig PKG_CONFIG_SYSROOT_DIR=${stage})
run(${CMAKE_COMMAND} -E env ${pcenv} pkg-config --modversion norvane OUTPUT version)
expect_equal("${version}" "${NORVANE_VERSION}\n" "pkg-config version")
run(${CMAKE_COMMAND} -E env ${pcenv} pkg-config --cflags --libs norvane OUTPUT flags)
string(STRIP "${flags}" flags)
expect_equal("${flags}" "-I${usr}/${INCLUDEDIR} -L${usr}/${LIBDIR} -lNorvane" "pkg-config flags")
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cflags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(cxxflags UNIX_COMMAND "${CXX_FLAGS}")
set(strict -Wall -Wextra -Werror -pedantic)
set(rpath -Wl,-rpath,${usr}/${LIBDIR})
run(${C_COMPILER} ${cflags} -std=c11 ${strict} ${CONSUMER_DIR}/consumer.c ${flags} ${rpath}
    -o ${WORK_DIR}/pc_consumer_c)
run(${CXX_COMPILER} ${cxxflags} -std=c++11 ${strict} ${CONSUMER_DIR}/consumer.cpp ${flags} ${rpath}
    -o ${WORK_DIR}/pc_consumer_cxx)

# ---- find_package -----------------------------------------------------------------------
set(cmake_args -DEXPECTED_PREFIX=${usr})
if(TOOLCHAIN_FILE)
  # The staged installation is a second root for the target's packages.
  file(WRITE ${WORK_DIR}/toolchain.cmake
    "include(${TOOLCHAIN_FILE})\nlist(APPEND CMAKE_FIND_ROOT_PATH ${stage})\n")
  list(APPEND cmake_args -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake -DCMAKE_PREFIX_PATH=/usr)
else()
  list(APPEND cmake_args -DCMAKE_PREFIX_PATH=${usr} -DCMAKE_C_COMPILER=${C_COMPILER}
       -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake ${cmake_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)

# ---- run on a simulated board: the C++ consumer sets the lines up, the C one
# reads and switches them ------------------------------------------------------------------
foreach(way pc cmake)
  if(way STREQUAL pc)
    set(cxx ${WORK_DIR}/pc_consumer_cxx)
    set(c ${WORK_DIR}/pc_consumer_c)
  else()
    set(cxx ${WORK_DIR}/cmake/consumer_cxx)
    set(c ${WORK_DIR}/cmake/consumer_c)
  endif()
  set(root ${WORK_DIR}/board-${way})
  run(${EMULATOR} ${BOARDSIM} init ${root} --rev B)
  set(lib "library=${usr}/${LIBDIR}/libNorvane.so.0\n")
  run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} ${SIMRUN} ${cxx} OUTPUT out)
  expect_equal("${out}" "gpio init=0\nrelay1=on fan=on result=0\n${lib}" "C++ consumer (${way})")
  run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} ${SIMRUN} ${c} OUTPUT out)
  expect_equal("${out}"
    "relay1=on fan=on result=0\nrelay1=off result=0\nrelay1 line=69 state=8 BLUE (BLINK)\n${lib}" "C consumer (${way})")
endforeach()
