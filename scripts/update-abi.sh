#!/bin/sh
# Writes the stored ABI descriptions of libNorvane.so.0, one per
# architecture (class layouts differ between them), from the release builds
# (the release flags with debugging information, unstripped):
#   scripts/update-abi.sh            release and release-armhf
#   PRESETS=release scripts/update-abi.sh
# The release presets' test abi_libNorvane compares the built library with
# packaging/abi/libNorvane.so.0.<arch>.abi: run this after a change of the
# exported interface made on purpose, and raise the SONAME (VERSION and
# SOVERSION of src/boardio/CMakeLists.txt, the package name libnorvane0 and
# debian/libnorvane0.symbols) if the change breaks compatibility.
set -eu
cd "$(dirname "$0")/.."
for preset in ${PRESETS:-release release-armhf}; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${JOBS:-6}" --target Norvane >/dev/null
  # The build's multiarch library directory names its architecture.
  triplet=$(sed -n 's|^CMAKE_INSTALL_LIBDIR:[A-Z]*=lib/||p' "build/$preset/CMakeCache.txt")
  arch=$(dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2>/dev/null)
  [ -n "$triplet" ] && [ -n "$arch" ] || { echo "no architecture of build/$preset" >&2; exit 1; }
  out=packaging/abi/libNorvane.so.0.$arch.abi
  # Only what the public header declares; no paths of this machine.
  abidw --header-file src/boardio/norvane.h --drop-private-types --no-show-locs --no-corpus-path \
    --no-comp-dir-path --out-file "$out" "build/$preset/src/boardio/libNorvane.so.0"
  echo "$out"
done
