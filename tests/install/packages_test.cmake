# Builds the Debian packages of the build and checks their metadata and
# contents (dpkg-deb --info / --contents); lintian must report no error.
#
# -D: BUILD_DIR, WORK_DIR, NORVANE_VERSION, TRIPLET, LIBDIR, INCLUDEDIR,
#     SBINDIR, BINDIR, PROGRAMS, SIMULATOR (packaged or not)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
# Debian's name of the target (armhf, amd64 ...); lintian checks that the
# binaries are of it.
run(dpkg-architecture -t ${TRIPLET} -qDEB_HOST_ARCH OUTPUT DEB_ARCH)
string(STRIP "${DEB_ARCH}" DEB_ARCH)
run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR})

set(v ${NORVANE_VERSION})
set(runtime ${WORK_DIR}/norvane_${v}_${DEB_ARCH}.deb)
set(dev ${WORK_DIR}/norvane-dev_${v}_${DEB_ARCH}.deb)
set(sim ${WORK_DIR}/norvane-boardsim_${v}_${DEB_ARCH}.deb)
set(debs ${runtime} ${dev})
if(SIMULATOR)
  list(APPEND debs ${sim})
else()
  expect_missing(${sim})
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

foreach(deb ${debs})
  expect_exists(${deb})
  field(${deb} Architecture arch)
  expect_equal("${arch}" "${DEB_ARCH}" "architecture of ${deb}")
  field(${deb} Version version)
  expect_equal("${version}" "${v}" "version of ${deb}")
endforeach()

# ---- runtime: library and programs --------------------------------------------------
field(${runtime} Package name)
expect_equal("${name}" "norvane" "runtime package name")
field(${runtime} Depends depends)
# Dependencies come from the shared libraries, named as the target's packages.
foreach(lib libc6 libstdc\\+\\+6)
  if(NOT depends MATCHES "(^|, )${lib} \\(>= [^)]+\\)")
    message(FATAL_ERROR "runtime Depends lacks ${lib} with a version: ${depends}")
  endif()
endforeach()
if(depends MATCHES "cross|:")
  message(FATAL_ERROR "runtime Depends names build-machine packages: ${depends}")
endif()
run(dpkg-deb --info ${runtime} shlibs OUTPUT shlibs)
expect_equal("${shlibs}" "libNorvane 0 norvane (>= ${v})\n" "shlibs of the runtime package")
run(dpkg-deb --info ${runtime} triggers OUTPUT triggers)
expect_equal("${triggers}" "activate-noawait ldconfig\n" "triggers of the runtime package")
set(has ./usr/${LIBDIR}/libNorvane.so.0 ./usr/share/doc/norvane/copyright ./usr/share/doc/norvane/changelog.gz)
foreach(p ${PROGRAMS})
  list(APPEND has ./usr/${SBINDIR}/${p} ./usr/share/man/man8/${p}.8.gz)
endforeach()
expect_contents(${runtime} HAS ${has}
  LACKS "libNorvane\\.so( |$)" "\\.h$" "pkgconfig" "cmake" "boardsim" "man3")

# ---- development: header, link, pkg-config, CMake package ---------------------------------
field(${dev} Package name)
expect_equal("${name}" "norvane-dev" "development package name")
field(${dev} Depends depends)
expect_equal("${depends}" "norvane (= ${v})" "development package Depends")
set(cm ./usr/${LIBDIR}/cmake/Norvane)
expect_contents(${dev}
  HAS ./usr/${INCLUDEDIR}/norvane.h "./usr/${LIBDIR}/libNorvane.so -> libNorvane.so.0"
      ./usr/${LIBDIR}/pkgconfig/norvane.pc ${cm}/NorvaneConfig.cmake ${cm}/NorvaneConfigVersion.cmake
      ${cm}/NorvaneTargets.cmake ./usr/share/man/man3/libNorvane.3.gz ./usr/share/doc/norvane-dev/copyright
  LACKS "/libNorvane\\.so\\.0$" "sbin" "boardsim" "man8")
# The pkg-config file names the package's prefix.
file(REMOVE_RECURSE ${WORK_DIR}/dev)
run(dpkg-deb --extract ${dev} ${WORK_DIR}/dev)
file(STRINGS ${WORK_DIR}/dev/usr/${LIBDIR}/pkgconfig/norvane.pc prefix REGEX "^prefix=")
expect_equal("${prefix}" "prefix=/usr" "prefix of norvane.pc")

# ---- simulator, apart ----------------------------------------------------------------------------
if(SIMULATOR)
  field(${sim} Package name)
  expect_equal("${name}" "norvane-boardsim" "simulator package name")
  expect_contents(${sim} HAS ./usr/${BINDIR}/boardsim ./usr/lib/boardsim/libboardsim.so ./usr/share/man/man1/boardsim.1.gz
    LACKS "libNorvane" "\\.h$" "sbin")
endif()

# ---- lintian: warnings are allowed, errors are not ---------------------------------------------------
run(lintian --no-cfg ${debs} OUTPUT report)
if(report MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors:\n${report}")
endif()
