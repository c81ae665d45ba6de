# Builds the Debian packages with debian/ (scripts/build-packages.sh) and
# checks them: names, fields, Multi-Arch, dependencies, the library's shlibs,
# symbols file and ldconfig trigger (no maintainer scripts), contents, the
# version of the manual pages, the debug symbols' Build IDs, that each
# package's objects are of its architecture, lintian --pedantic with no tag
# left, hardening-check of every program and library.
# Natively (CROSS OFF) the packages of the parent commit are installed into
# a scratch root first and upgraded to these; then the consumer programs
# build against that root with pkg-config and CMake and run
# (consumers.cmake), with the packaged simulator and Norvane. A cross build
# is built twice, in two folders, and must give identical files.
#
# -D: WORK_DIR, SOURCE_DIR, TRIPLET, CROSS, NORVANE_VERSION, LIBDIR,
#     INCLUDEDIR, SBINDIR, BINDIR, PROGRAMS_TEXT, and what consumers.cmake
#     needs.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS_TEXT}")

file(REMOVE_RECURSE ${WORK_DIR})
run(dpkg-architecture -t ${TRIPLET} -qDEB_HOST_ARCH OUTPUT DEB_ARCH)
string(STRIP "${DEB_ARCH}" DEB_ARCH)
set(build ${SOURCE_DIR}/scripts/build-packages.sh)

# Names of the .deb files of a folder, sorted.
function(debs_in dir var)
  file(GLOB names RELATIVE ${dir} ${dir}/*.deb)
  list(SORT names)
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

if(CROSS)
  run(${build} -a ${DEB_ARCH} ${WORK_DIR}/one OUTPUT v)
  run(${build} -a ${DEB_ARCH} ${WORK_DIR}/two/elsewhere OUTPUT v2)
  expect_equal("${v2}" "${v}" "version of the second build")
  set(debs_dir ${WORK_DIR}/one)
  # Reproducible: the second build's files are the same bytes.
  debs_in(${WORK_DIR}/one one)
  debs_in(${WORK_DIR}/two/elsewhere two)
  expect_equal("${two}" "${one}" "packages of the second build")
  foreach(f ${one})
    file(SHA256 ${WORK_DIR}/one/${f} a)
    file(SHA256 ${WORK_DIR}/two/elsewhere/${f} b)
    if(NOT a STREQUAL b)
      message(FATAL_ERROR "two builds of one commit differ: ${f} (diffoscope ${WORK_DIR}/one/${f} ${WORK_DIR}/two/elsewhere/${f})")
    endif()
  endforeach()
else()
  run(${build} ${WORK_DIR}/debs OUTPUT v)
  set(debs_dir ${WORK_DIR}/debs)
  # The parent commit's packages, if it has debian/.
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --verify -q HEAD~1:debian/rules
    RESULT_VARIABLE no_parent OUTPUT_QUIET ERROR_QUIET)
  if(NOT no_parent)
    run(${CMAKE_COMMAND} -E env DEB_BUILD_OPTIONS=nocheck ${build} -c HEAD~1 ${WORK_DIR}/parent OUTPUT old)
    string(STRIP "${old}" old)
  else()
    message(STATUS "the parent commit has no debian/: no upgrade")
  endif()
endif()
string(STRIP "${v}" v)
string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" upstream "${v}")
# The version as a regular expression.
string(REGEX REPLACE "([.+])" "\\\\\\1" v_re "${v}")
expect_equal("${upstream}" "${NORVANE_VERSION}" "numeric part of the packages' version ${v}")

foreach(p libnorvane0 norvane norvane-dev norvane-boardsim norvane-boardsim-preload)
  set(deb_${p} ${debs_dir}/${p}_${v}_${DEB_ARCH}.deb)
  set(dbg_${p} ${debs_dir}/${p}-dbgsym_${v}_${DEB_ARCH}.deb)
endforeach()
set(packages libnorvane0 norvane norvane-dev norvane-boardsim-preload)
set(with_objects libnorvane0 norvane norvane-boardsim-preload)
if(CROSS)
  expect_missing(${deb_norvane-boardsim})
else()
  list(APPEND packages norvane-boardsim)
  list(APPEND with_objects norvane-boardsim)
endif()
set(expected_debs "")
if(NOT CROSS)
  list(APPEND expected_debs python3-norvane_${v}_all.deb)
endif()
foreach(p ${packages})
  list(APPEND expected_debs ${p}_${v}_${DEB_ARCH}.deb)
endforeach()
foreach(p ${with_objects})
  list(APPEND expected_debs ${p}-dbgsym_${v}_${DEB_ARCH}.deb)
endforeach()
list(SORT expected_debs)
debs_in(${debs_dir} got)
expect_equal("${got}" "${expected_debs}" "packages built")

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
            Multi-Arch:${multiarch_${p}} Priority:optional)
    string(REGEX MATCH "^[^:]+" name "${f}")
    string(REGEX REPLACE "^[^:]+:" "" want "${f}")
    field(${deb} ${name} got)
    expect_equal("${got}" "${want}" "${name} of ${p}")
  endforeach()
  # The source package's name: written where it differs from the package's.
  field(${deb} Source got)
  if(NOT got STREQUAL "norvane" AND NOT (p STREQUAL "norvane" AND got STREQUAL ""))
    message(FATAL_ERROR "Source of ${p}: ${got}")
  endif()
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
string(REGEX REPLACE "(^|\n)#[^\n]*" "" triggers "${triggers}")
string(STRIP "${triggers}" triggers)
expect_equal("${triggers}" "activate-noawait ldconfig" "triggers of libnorvane0")
# The symbols file (dpkg-gensymbols -c4 has compared it with the library).
run(dpkg-deb --info ${deb_libnorvane0} symbols OUTPUT symbols)
if(NOT symbols MATCHES "^libNorvane\\.so\\.0 libnorvane0 #MINVER#\n\\* Build-Depends-Package: norvane-dev\n"
   OR NOT symbols MATCHES "\n initHardware@Base [0-9.]+\n")
  message(FATAL_ERROR "symbols file of libnorvane0:\n${symbols}")
endif()

# ---- norvane: the programs, depending on the library through its symbols ----------------------
expect_depends(norvane "libnorvane0 \\(>= [0-9.]+\\)" "libc6 \\(>= [^)]+\\)")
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
if(NOT LIBDIR STREQUAL "lib/${TRIPLET}")
  message(FATAL_ERROR "the packages' library directory is ${LIBDIR}, not lib/${TRIPLET}")
endif()

# ---- the simulator: the command, and the preload library of each architecture -------------------
expect_depends(norvane-boardsim-preload "libc6 \\(>= [^)]+\\)")
expect_contents(${deb_norvane-boardsim-preload}
  HAS ./usr/${LIBDIR}/norvane-boardsim/libboardsim.so
  LACKS "libNorvane" "\\.h$" "sbin" "/bin/")
if(NOT CROSS)
  expect_depends(norvane-boardsim "norvane-boardsim-preload \\(= ${v_re}\\)")
  field(${deb_norvane-boardsim} Recommends recommends)
  expect_equal("${recommends}" "qemu-user, norvane-boardsim-preload:armhf (= ${v})" "Recommends of norvane-boardsim")
  expect_contents(${deb_norvane-boardsim} HAS ./usr/${BINDIR}/boardsim ./usr/share/man/man1/boardsim.1.gz
    LACKS "libNorvane" "\\.h$" "sbin" "\\.so")
endif()

# ---- python3-norvane: the Python package, for every architecture --------------------------------
if(NOT CROSS)
  set(deb_python3-norvane ${debs_dir}/python3-norvane_${v}_all.deb)
  foreach(f Package:python3-norvane Version:${v} Architecture:all Section:python Source:norvane)
    string(REGEX MATCH "^[^:]+" name "${f}")
    string(REGEX REPLACE "^[^:]+:" "" want "${f}")
    field(${deb_python3-norvane} ${name} got)
    expect_equal("${got}" "${want}" "${name} of python3-norvane")
  endforeach()
  field(${deb_python3-norvane} Depends depends)
  if(NOT depends MATCHES "(^|, )python3(:any)?( |,|$)" OR NOT depends MATCHES "(^|, )libnorvane0(,|$)")
    message(FATAL_ERROR "Depends of python3-norvane: ${depends}")
  endif()
  # dh_python3's byte-compiling snippets are its only maintainer scripts.
  members(${deb_python3-norvane} got)
  expect_equal("${got}" "control;md5sums;postinst;prerm" "control members of python3-norvane")
  expect_contents(${deb_python3-norvane}
    HAS ./usr/lib/python3/dist-packages/norvane/__init__.py ./usr/share/doc/python3-norvane/copyright
    LACKS "\\.so" "\\.pyc$" "sbin")
endif()

# ---- lintian --pedantic: nothing left (every tag kept is overridden, with its reason) -------------
file(GLOB all_debs ${debs_dir}/*.deb)
run(lintian --no-cfg --pedantic --display-info --display-experimental ${all_debs} OUTPUT report)
if(NOT report STREQUAL "")
  message(FATAL_ERROR "lintian --pedantic reports:\n${report}")
endif()

# ---- the unpacked packages: objects, Build IDs, manual pages ------------------------------------
file(REMOVE_RECURSE ${WORK_DIR}/files)
foreach(p ${packages})
  run(dpkg-deb --extract ${deb_${p}} ${WORK_DIR}/files)
endforeach()
set(dbgsym ${WORK_DIR}/dbgsym)
file(REMOVE_RECURSE ${dbgsym})
foreach(p ${with_objects})
  run(dpkg-deb --extract ${dbg_${p}} ${dbgsym})
endforeach()
# e_machine of the ELF header: what the package's architecture runs.
if(DEB_ARCH STREQUAL "amd64")
  set(machine 3e00)
elseif(DEB_ARCH STREQUAL "armhf")
  set(machine 2800)
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${WORK_DIR}/files/*)
set(objects 0)
foreach(f ${files})
  if(IS_SYMLINK ${f})
    continue()
  endif()
  file(READ ${f} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  math(EXPR objects "${objects} + 1")
  file(READ ${f} m OFFSET 18 LIMIT 2 HEX)
  if(machine AND NOT m STREQUAL machine)
    message(FATAL_ERROR "${f} is no ${DEB_ARCH} object (e_machine ${m})")
  endif()
  # Stripped; its debugging symbols are in the -dbgsym package under its Build ID.
  run(readelf --notes ${f} OUTPUT notes)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${f} has no Build ID")
  endif()
  set(debug ${dbgsym}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  if(NOT EXISTS ${debug})
    message(FATAL_ERROR "no debugging symbols of ${f} (${CMAKE_MATCH_1}${CMAKE_MATCH_2}) in the -dbgsym packages")
  endif()
  run(readelf --notes ${debug} OUTPUT dnotes)
  string(REGEX MATCH "Build ID: [0-9a-f]+" want "${notes}")
  string(REGEX MATCH "Build ID: [0-9a-f]+" got "${dnotes}")
  expect_equal("${got}" "${want}" "Build ID of ${debug}")
  run(readelf --syms ${f} OUTPUT syms)
  if(syms MATCHES "Symbol table '\\.symtab'")
    message(FATAL_ERROR "${f} is not stripped")
  endif()
endforeach()
if(objects LESS 4)
  message(FATAL_ERROR "only ${objects} objects in the packages")
endif()
file(GLOB pages ${WORK_DIR}/files/usr/share/man/man*/*.gz)
foreach(page ${pages})
  execute_process(COMMAND gzip -dc ${page} OUTPUT_VARIABLE text)
  string(REGEX MATCH "^[^\n]*" th "${text}")
  if(NOT th MATCHES "^\\.TH .*\"norvane ${v_re}\"")
    message(FATAL_ERROR "${page} names another version: ${th}")
  endif()
endforeach()

# ---- hardening-check: every program and library, all but immediate binding ------------------------
set(hardened ${WORK_DIR}/files/usr/${LIBDIR}/libNorvane.so.0)
foreach(p ${PROGRAMS})
  list(APPEND hardened ${WORK_DIR}/files/usr/${SBINDIR}/${p})
endforeach()
if(NOT CROSS)
  list(APPEND hardened ${WORK_DIR}/files/usr/${BINDIR}/boardsim)
endif()
# Control-flow protection is no part of what dpkg-buildflags gives for
# hardening=+all on bookworm (nor has ARMv7 the instructions for it).
run(hardening-check --nobindnow --nocfprotection ${hardened})
# The preload library defines the checked calls itself (its lintian override).
run(hardening-check --nobindnow --nocfprotection --nofortify
    ${WORK_DIR}/files/usr/${LIBDIR}/norvane-boardsim/libboardsim.so)

# ---- a scratch root: the parent commit's packages, upgraded to these
# (python3-norvane is unpacked apart: its byte-compiling scripts need the
# root's own Python) ------------------------------
set(stage ${WORK_DIR}/root)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/var/lib/dpkg/info ${stage}/var/lib/dpkg/updates)
file(TOUCH ${stage}/var/lib/dpkg/status)
set(dpkg dpkg --root=${stage} --force-depends)
if(CROSS)
  list(APPEND dpkg --force-architecture)
endif()
function(install_debs dir version)
  set(list "")
  foreach(p ${packages})
    list(APPEND list ${dir}/${p}_${version}_${DEB_ARCH}.deb)
  endforeach()
  run(${dpkg} --install ${list})
  foreach(p ${packages})
    run(dpkg-query --root=${stage} -W -f=\${Version} ${p} OUTPUT got)
    expect_equal("${got}" "${version}" "version of ${p} installed in the scratch root")
  endforeach()
endfunction()
if(old)
  run(dpkg --compare-versions ${old} lt ${v})
  install_debs(${WORK_DIR}/parent ${old})
endif()
install_debs(${debs_dir} ${v})

# ---- a consumer built from the installed packages ----------------------------------------------------
file(STRINGS ${stage}/usr/${LIBDIR}/pkgconfig/norvane.pc prefix REGEX "^prefix=")
expect_equal("${prefix}" "prefix=/usr" "prefix of norvane.pc")
set(CONSUMER_WORK ${WORK_DIR}/consumers)
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

# ---- the packaged simulator finds its packaged preload library -------------------------------------
if(NOT CROSS)
  set(boardsim ${stage}/usr/${BINDIR}/boardsim)
  set(root ${WORK_DIR}/board-packaged)
  run(${CMAKE_COMMAND} -E env --unset=BOARDSIM_PRELOAD --unset=LD_PRELOAD ${boardsim} init ${root} --rev B)
  run(${CMAKE_COMMAND} -E env --unset=BOARDSIM_PRELOAD --unset=LD_PRELOAD
      ${boardsim} run ${root} ${CONSUMER_WORK}/pc_consumer_c OUTPUT out)
  expect_equal("${out}" "${expect_c}" "C consumer under the packaged boardsim")

  # The packaged Python package on the packaged library.
  run(dpkg-deb --extract ${deb_python3-norvane} ${stage})
  set(root ${WORK_DIR}/board-python)
  run(${BOARDSIM} init ${root} --rev B)
  run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} LD_LIBRARY_PATH=${stage}/usr/${LIBDIR}
      PYTHONPATH=${stage}/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1
      ${SIMRUN} /usr/bin/python3 -c "print(__import__('norvane').__file__)" OUTPUT out)
  expect_equal("${out}" "${stage}/usr/lib/python3/dist-packages/norvane/__init__.py\n" "the packaged Python package")
  run(${CMAKE_COMMAND} -E env BOARDSIM_ROOT=${root} LD_LIBRARY_PATH=${stage}/usr/${LIBDIR}
      PYTHONPATH=${stage}/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1
      ${SIMRUN} /usr/bin/python3 -m norvane report OUTPUT out)
endif()
