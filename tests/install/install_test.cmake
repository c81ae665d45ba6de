# Installs the build into a staging directory component by component,
# checks what each holds, then builds and runs the consumer programs against
# it (consumers.cmake).
#
# -D: BUILD_DIR, WORK_DIR, CONSUMER_DIR, C_COMPILER, CXX_COMPILER, C_FLAGS,
#     CXX_FLAGS, TOOLCHAIN_FILE (cross builds), EMULATOR, SIMRUN, BOARDSIM,
#     LIBDIR, INCLUDEDIR, SBINDIR, BINDIR, PROGRAMS, MAN_DIR
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS_TEXT}")

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
set(usr ${stage}/usr)

# ---- install: library, programs and development files; the simulator apart ---------
foreach(component Library Programs Development)
  run(${CMAKE_COMMAND} -E env DESTDIR=${stage}
      ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component})
endforeach()
foreach(component Simulator SimulatorPreload)
  run(${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/sim
      ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component})
endforeach()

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
expect_missing(${usr}/${LIBDIR}/norvane-boardsim)
expect_exists(${WORK_DIR}/sim/usr/${BINDIR}/boardsim)
expect_exists(${WORK_DIR}/sim/usr/${LIBDIR}/norvane-boardsim/libboardsim.so)

set(CONSUMER_WORK ${WORK_DIR}/consumers)
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

