# Builds the Debian packages of the build (scripts/debs.sh) and checks them:
# names, fields, Multi-Arch, dependencies, the library's shlibs, symbols
# file and ldconfig trigger (no maintainer scripts), contents, lintian
# --pedantic with no tag left, hardening-check of every program and library.
# Then the packages are unpacked into a scratch root and the consumer
# programs build against it with pkg-config and CMake and run
# (consumers.cmake).
#
# -D: BUILD_DIR, WORK_DIR, SOURCE_DIR, NORVANE_VERSION, TRIPLET, LIBDIR,
#     INCLUDEDIR, SBINDIR, BINDIR, PROGRAMS, SIMULATOR (the boardsim command
#     is packaged), and what consumers.cmake needs.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS_TEXT}")

file(REMOVE_RECURSE ${WORK_DIR})
run(dpkg-architecture -t ${TRIPLET} -qDEB_HOST_ARCH OUTPUT DEB_ARCH)
string(STRIP "${DEB_ARCH}" DEB_ARCH)
run(sh ${SOURCE_DIR}/scripts/debs.sh ${BUILD_DIR} ${WORK_DIR}/debs)

set(v ${NORVANE_VERSION})
foreach(p libnorvane0 norvane norvane-dev norvane-boardsim norvane-boardsim-preload)
  set(deb_${p} ${WORK_DIR}/debs/${p}_${v}_${DEB_ARCH}.deb)
endforeach()
set(packages libnorvane0 norvane norvane-dev norvane-boardsim-preload)
if(SIMULATOR)
  list(APPEND packages norvane-boardsim)
else()
  expect_missing(${deb_norvane-boardsim})
endif()

function(field deb name var)
  run(dpkg-deb --field ${deb} ${name} OUTPUT out)
  string(STRIP "${out}" out)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# Paths of the package's files (./usr/...), symlinks as "path -> target".
function(contents deb var)
  run(dpkg-deb --contents ${deb} OUTPUT out)
  string(REGEX REPLACE "[^\n]* \\./" "./" out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_contents deb)
  cmake_parse_arguments(C "" "" "HAS;LACKS" ${ARGN})
  contents(${deb} files)
  foreach(f ${C_HAS})
    if(NOT f IN_LIST files)
      message(FATAL_ERROR "${deb} lacks ${f}; it holds:\n${files}")
    endif()
  endforeach()
  foreach(f ${files})
    foreach(pattern ${C_LACKS})
      if(f MATCHES "${pattern}")
        message(FATAL_ERROR "${deb} must not hold ${f}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Control members of a package (control, md5sums, shlibs, ...).
function(members deb var)
  file(REMOVE_RECURSE ${WORK_DIR}/control)
  run(dpkg-deb --control ${deb} ${WORK_DIR}/control)
  file(GLOB names RELATIVE ${WORK_DIR}/control ${WORK_DIR}/control/*)
  list(SORT names)
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

# ---- fields of every package ------------------------------------------------------
set(section_libnorvane0 libs)
set(section_norvane admin)
set(section_norvane-dev libdevel)
set(section_norvane-boardsim devel)
set(section_norvane-boardsim-preload devel)
set(multiarch_libnorvane0 same)
set(multiarch_norvane foreign)
set(multiarch_norvane-dev same)
set(multiarch_norvane-boardsim foreign)
set(multiarch_norvane-boardsim-preload same)
foreach(p ${packages})
  set(deb ${deb_${p}})
  expect_exists(${deb})
  foreach(f Package:${p} Version:${v} Architecture:${DEB_ARCH} Section:${section_${p}}
            Multi-Arch:${multiarch_${p}} Priority:optional Source:norvane)
    string(REGEX MATCH "^[^:]+" name "${f}")
    string(REGEX REPLACE "^[^:]+:" "" want "${f}")
    field(${deb} ${name} got)
    expect_equal("${got}" "${want}" "${name} of ${p}")
  endforeach()
  # Only the library has anything beyond control and md5sums: no
  # maintainer scripts anywhere.
  members(${deb} got)
  if(p STREQUAL libnorvane0)
    expect_equal("${got}" "control;md5sums;shlibs;symbols;triggers" "control members of ${p}")
  else()
    expect_equal("${got}" "control;md5sums" "control members of ${p}")
  endif()
  contents(${deb} files)
  foreach(f ./usr/share/doc/${p}/copyright ./usr/share/doc/${p}/changelog.gz)
    if(NOT f IN_LIST files)
      message(FATAL_ERROR "${p} lacks ${f}")
    endif()
  endforeach()
endforeach()

# Dependencies come from the shared libraries, named as the target's packages.
function(expect_depends p)
  field(${deb_${p}} Depends depends)
  foreach(dep ${ARGN})
    if(NOT depends MATCHES "(^|, )${dep}(,|$)")
      message(FATAL_ERROR "Depends of ${p} lacks ${dep}: ${depends}")
    endif()
  endforeach()
  if(depends MATCHES "cross|:")
    message(FATAL_ERROR "Depends of ${p} names build-machine packages: ${depends}")
  endif()
endfunction()

# ---- libnorvane0: the shared library alone, shlibs, symbols, trigger ------------------------
expect_depends(libnorvane0 "libc6 \\(>= [^)]+\\)")
expect_contents(${deb_libnorvane0}
  HAS ./usr/${LIBDIR}/libNorvane.so.0
  LACKS "libNorvane\\.so( |$)" "\\.h$" "pkgconfig" "cmake" "sbin" "man")
run(dpkg-deb --info ${deb_libnorvane0} shlibs OUTPUT shlibs)
expect_equal("${shlibs}" "libNorvane 0 libnorvane0 (>= ${v})\n" "shlibs of libnorvane0")
run(dpkg-deb --info ${deb_libnorvane0} triggers OUTPUT triggers)
expect_equal("${triggers}" "activate-noawait ldconfig\n" "triggers of libnorvane0")
# The symbols file (scripts/debs.sh has compared it with the library).
run(dpkg-deb --info ${deb_libnorvane0} symbols OUTPUT symbols)
if(NOT symbols MATCHES "^libNorvane\\.so\\.0 libnorvane0 #MINVER#\n\\* Build-Depends-Package: norvane-dev\n"
   OR NOT symbols MATCHES "\n initHardware@Base ${v}\n")
  message(FATAL_ERROR "symbols file of libnorvane0:\n${symbols}")
endif()

# ---- norvane: the programs, depending on the library through its shlibs -----------------------
expect_depends(norvane "libnorvane0 \\(>= ${v}\\)" "libc6 \\(>= [^)]+\\)")
set(has "")
foreach(p ${PROGRAMS})
  list(APPEND has ./usr/${SBINDIR}/${p} ./usr/share/man/man8/${p}.8.gz)
endforeach()
expect_contents(${deb_norvane} HAS ${has} LACKS "libNorvane" "\\.h$" "pkgconfig" "cmake" "boardsim" "man3")

# ---- norvane-dev: header, link, pkg-config, CMake package ------------------------------------------
field(${deb_norvane-dev} Depends depends)
expect_equal("${depends}" "libnorvane0 (= ${v})" "Depends of norvane-dev")
set(cm ./usr/${LIBDIR}/cmake/Norvane)
expect_contents(${deb_norvane-dev}
  HAS ./usr/${INCLUDEDIR}/norvane.h "./usr/${LIBDIR}/libNorvane.so -> libNorvane.so.0"
      ./usr/${LIBDIR}/pkgconfig/norvane.pc ${cm}/NorvaneConfig.cmake ${cm}/NorvaneConfigVersion.cmake
      ${cm}/NorvaneTargets.cmake ./usr/share/man/man3/libNorvane.3.gz
  LACKS "/libNorvane\\.so\\.0$" "sbin" "boardsim" "man8")
# pkg-config of the architecture looks in lib/<triplet>/pkgconfig.
if(NOT TOOLCHAIN_FILE)
  run(pkg-config --variable pc_path pkg-config OUTPUT pcpath)
  if(NOT pcpath MATCHES "(^|:)/usr/${LIBDIR}/pkgconfig(:|\n|$)")
    message(FATAL_ERROR "pkg-config does not search /usr/${LIBDIR}/pkgconfig: ${pcpath}")
  endif()
endif()
if(NOT LIBDIR STREQUAL "lib/${TRIPLET}")
  message(FATAL_ERROR "the packages' library directory is ${LIBDIR}, not lib/${TRIPLET}")
endif()

# ---- the simulator: the command, and the preload library of each architecture -------------------
expect_depends(norvane-boardsim-preload "libc6 \\(>= [^)]+\\)")
expect_contents(${deb_norvane-boardsim-preload}
  HAS ./usr/${LIBDIR}/norvane-boardsim/libboardsim.so
  LACKS "libNorvane" "\\.h$" "sbin" "/bin/")
if(SIMULATOR)
  expect_depends(norvane-boardsim "norvane-boardsim-preload \\(= ${v}\\)")
  expect_contents(${deb_norvane-boardsim} HAS ./usr/${BINDIR}/boardsim ./usr/share/man/man1/boardsim.1.gz
    LACKS "libNorvane" "\\.h$" "sbin" "\\.so")
endif()

# ---- lintian --pedantic: nothing left (every tag kept is overridden, with its reason) -------------
set(debs "")
foreach(p ${packages})
  list(APPEND debs ${deb_${p}})
endforeach()
run(lintian --no-cfg --pedantic --display-info --display-experimental ${debs} OUTPUT report)
if(NOT report STREQUAL "")
  message(FATAL_ERROR "lintian --pedantic reports:\n${report}")
endif()

# ---- hardening-check: every program and library, all but immediate binding ------------------------
file(REMOVE_RECURSE ${WORK_DIR}/root)
foreach(p ${packages})
  run(dpkg-deb --extract ${deb_${p}} ${WORK_DIR}/root)
endforeach()
set(hardened ${WORK_DIR}/root/usr/${LIBDIR}/libNorvane.so.0)
foreach(p ${PROGRAMS})
  list(APPEND hardened ${WORK_DIR}/root/usr/${SBINDIR}/${p})
endforeach()
# Control-flow protection is no part of what dpkg-buildflags gives for
# hardening=+all on bookworm (nor has ARMv7 the instructions for it).
run(hardening-check --nobindnow --nocfprotection ${hardened} OUTPUT report)

# ---- a consumer built from the unpacked packages ----------------------------------------------------
file(STRINGS ${WORK_DIR}/root/usr/${LIBDIR}/pkgconfig/norvane.pc prefix REGEX "^prefix=")
expect_equal("${prefix}" "prefix=/usr" "prefix of norvane.pc")
set(stage ${WORK_DIR}/root)
set(CONSUMER_WORK ${WORK_DIR}/consumers)
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

# ---- the packaged simulator finds its packaged preload library -------------------------------------
if(SIMULATOR)
  set(boardsim ${WORK_DIR}/root/usr/${BINDIR}/boardsim)
  set(root ${WORK_DIR}/board-packaged)
  run(${CMAKE_COMMAND} -E env --unset=BOARDSIM_PRELOAD --unset=LD_PRELOAD ${boardsim} init ${root} --rev B)
  run(${CMAKE_COMMAND} -E env --unset=BOARDSIM_PRELOAD --unset=LD_PRELOAD
      ${boardsim} run ${root} ${CONSUMER_WORK}/pc_consumer_c OUTPUT out)
  expect_equal("${out}" "${expect_c}" "C consumer under the packaged boardsim")
endif()
