# Part of the installation tests: builds the consumer programs (C and C++)
# against the board library installed below ${stage} with pkg-config and with
# find_package, and runs them, the example of libNorvane(3) and the installed
# Norvane on simulated boards.
#
# Set by the caller: stage, CONSUMER_WORK (where to build), CONSUMER_DIR,
# C_COMPILER, CXX_COMPILER, C_FLAGS, CXX_FLAGS, TOOLCHAIN_FILE (cross builds),
# EMULATOR, SIMRUN, BOARDSIM, LIBDIR, INCLUDEDIR, SBINDIR, PROGRAMS, MAN_DIR, WERROR_FLAG,
# NORVANE_VERSION.
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR_TEXT}")
separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS_TEXT}")
set(usr ${stage}/usr)
file(REMOVE_RECURSE ${CONSUMER_WORK})
file(MAKE_DIRECTORY ${CONSUMER_WORK})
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
# Warnings as errors where the build of the tests has them (WERROR_FLAG).
set(strict -Wall -Wextra ${WERROR_FLAG} -pedantic)
set(rpath -Wl,-rpath,${usr}/${LIBDIR})
run(${C_COMPILER} ${cflags} -std=c11 ${strict} ${CONSUMER_DIR}/consumer.c ${flags} ${rpath}
    -o ${CONSUMER_WORK}/pc_consumer_c)
run(${CXX_COMPILER} ${cxxflags} -std=c++11 ${strict} ${CONSUMER_DIR}/consumer.cpp ${flags} ${rpath}
    -o ${CONSUMER_WORK}/pc_consumer_cxx)

# The example of libNorvane(3) builds the same way (it runs below).
file(READ ${MAN_DIR}/libNorvane.3 page)
string(REGEX REPLACE ".*\n\\.SH EXAMPLES\n" "" page "${page}")
string(REGEX REPLACE "^[^\n]*\n\\.PP\n\\.RS\n\\.EX\n" "" page "${page}")
string(REGEX REPLACE "\n\\.EE\n.*" "\n" page "${page}")
string(REPLACE "\\e" "\\" page "${page}")
string(REPLACE "\\(aq" "'" page "${page}")
file(WRITE ${CONSUMER_WORK}/man_example.c "${page}")
run(${C_COMPILER} ${cflags} -std=c11 ${strict} ${CONSUMER_WORK}/man_example.c ${flags} ${rpath}
    -o ${CONSUMER_WORK}/man_example)

# ---- find_package -----------------------------------------------------------------------
set(werror OFF)
if(WERROR_FLAG)
  set(werror ON)
endif()
set(cmake_args -DEXPECTED_PREFIX=${usr} -DCONSUMER_WERROR=${werror})
if(TOOLCHAIN_FILE)
  # The staged installation is a second root for the target's packages.
  file(WRITE ${CONSUMER_WORK}/toolchain.cmake
    "include(${TOOLCHAIN_FILE})\nlist(APPEND CMAKE_FIND_ROOT_PATH ${stage})\n")
  list(APPEND cmake_args -DCMAKE_TOOLCHAIN_FILE=${CONSUMER_WORK}/toolchain.cmake -DCMAKE_PREFIX_PATH=/usr)
else()
  list(APPEND cmake_args -DCMAKE_PREFIX_PATH=${usr} -DCMAKE_C_COMPILER=${C_COMPILER}
       -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${CONSUMER_WORK}/cmake ${cmake_args})
run(${CMAKE_COMMAND} --build ${CONSUMER_WORK}/cmake)

# ---- run on simulated revision-B boards ------------------------------------------------------
set(lib "library=${usr}/${LIBDIR}/libNorvane.so.0\n")
set(expect_cxx "init=0 rev=B\nfan=on result=0\nMODE1=01 result=0 open=1\nafter free open=0\n${lib}")
set(expect_c "init=0 rev=B\nrelay1=on result=0\n"
  "system=GREEN (BLINK) hydrogen=OFF moisture=RED guards=A5A5A5 result=0\n${lib}")
string(CONCAT expect_c ${expect_c})
foreach(way pc cmake)
  foreach(lang c cxx)
    if(way STREQUAL pc)
      set(program ${CONSUMER_WORK}/pc_consumer_${lang})
    else()
      set(program ${CONSUMER_WORK}/cmake/consumer_${lang})
    endif()
    set(root ${CONSUMER_WORK}/board-${way}-${lang})
    run(${EMULATOR} ${BOARDSIM} init ${root} --rev B)
    run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} ${SIMRUN} ${program} OUTPUT out)
    expect_equal("${out}" "${expect_${lang}}" "${lang} consumer (${way})")
    # The library published the revision for other programs.
    file(READ ${root}/tmp/brdrev rev)
    expect_equal("${rev}" "B\n" "/tmp/brdrev after the ${lang} consumer (${way})")
  endforeach()
endforeach()

set(root ${CONSUMER_WORK}/board-example)
run(${EMULATOR} ${BOARDSIM} init ${root} --rev B)
run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} ${SIMRUN} ${CONSUMER_WORK}/man_example OUTPUT out)
expect_equal("${out}" "Relay 1 is on\nSystem LED=OFF (board revision B)\n" "example of libNorvane(3)")

# ---- the installed board test program runs on the installed library ------------------------
if("Norvane" IN_LIST PROGRAMS)
  set(root ${CONSUMER_WORK}/board-program)
  run(${EMULATOR} ${BOARDSIM} init ${root} --rev B)
  run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} LD_LIBRARY_PATH=${usr}/${LIBDIR}
      ${SIMRUN} ${usr}/${SBINDIR}/Norvane -r rel1=on -i OUTPUT out)
  if(NOT out MATCHES "\nGeneral\nRelay0=off\nRelay1=on\nRelay2=off\n")
    message(FATAL_ERROR "installed Norvane -r rel1=on -i printed:\n${out}")
  endif()
endif()
