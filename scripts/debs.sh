#!/bin/sh
# Builds the Debian packages of a build (after cmake --build):
#   scripts/debs.sh BUILD_DIR [OUT_DIR]        (default BUILD_DIR/deb)
# One package per install component (cmake/install.cmake), laid out as
# Debian's tools would: stripped binaries, md5sums, Depends from
# dpkg-shlibdeps, the library's symbols file checked by dpkg-gensymbols
# against packaging/libnorvane0.symbols (any new or lost symbol fails), the
# ldconfig trigger and no maintainer scripts, lintian overrides from
# packaging/<package>.lintian-overrides.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=${2:-$build/deb}
[ -f "$build/debs.conf" ] || { echo "$build is no configured build" >&2; exit 2; }
. "$build/debs.conf"
meta=$source_dir/packaging
work=$build/deb-work
rm -rf "$work"
mkdir -p "$work/debian" "$out"
out=$(cd "$out" && pwd)

component() {
  for e in $packages; do
    [ "${e%%:*}" = "$1" ] && { echo "${e#*:}"; return; }
  done
}
pkgs=""
for e in $packages; do pkgs="$pkgs ${e%%:*}"; done

# dpkg-shlibdeps reads the list of packages being built from here.
{
  printf 'Source: norvane\nMaintainer: %s\n' "$maintainer"
  for p in $pkgs; do printf '\nPackage: %s\nArchitecture: any\n' "$p"; done
} >"$work/debian/control"

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

# ---- stage every package ------------------------------------------------------
for p in $pkgs; do
  root=$work/debian/$p
  DESTDIR=$root cmake --install "$build" --prefix /usr --component "$(component "$p")" >/dev/null
  if [ -f "$meta/$p.lintian-overrides" ]; then
    install -D -m 644 "$meta/$p.lintian-overrides" "$root/usr/share/lintian/overrides/$p"
  fi
  # As dh_strip: no debugging symbols, no comment or note sections; shared
  # objects keep only what the dynamic linker needs.
  find "$root" -type f | while read -r f; do
    is_elf "$f" || continue
    case $f in
      *.so|*.so.*) "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
      *) "$strip" --remove-section=.comment --remove-section=.note "$f" ;;
    esac
  done
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f -exec chmod 644 {} +
  for d in "$root/usr/$sbindir" "$root/usr/$bindir"; do
    [ -d "$d" ] && find "$d" -type f -exec chmod 755 {} +
  done
  mkdir -p "$root/DEBIAN"
done

# ---- the library: shlibs, symbols, trigger -------------------------------------------
lib=$work/debian/libnorvane0
printf 'libNorvane 0 libnorvane0 (>= %s)\n' "$version" >"$lib/DEBIAN/shlibs"
# DEB_HOST_ARCH: where it looks for the library (lib/<triplet>).
(cd "$work" && DEB_HOST_ARCH=$arch dpkg-gensymbols -q -plibnorvane0 -Pdebian/libnorvane0 -v"$version" \
  -a"$arch" -c4 -I"$meta/libnorvane0.symbols" -Odebian/libnorvane0/DEBIAN/symbols) || {
  echo "libNorvane.so.0 does not export what packaging/libnorvane0.symbols lists" >&2
  exit 1
}
grep -q '^libNorvane\.so\.0 libnorvane0 ' "$lib/DEBIAN/symbols" ||
  { echo "dpkg-gensymbols found no libNorvane.so.0 in the package" >&2; exit 1; }
echo "activate-noawait ldconfig" >"$lib/DEBIAN/triggers"

# ---- Depends of a package's binaries ---------------------------------------------------
# A cross build's system libraries are the cross packages (libc6-armhf-cross
# ...), built from the same sources as the target's own: their names stand
# for the target's packages; where one gives no minimum version, the version
# built against is required.
shlibdeps() {
  p=$1
  files=$(find "$work/debian/$p" -type f -not -path '*/DEBIAN/*' | while read -r f; do
    if is_elf "$f"; then echo "$f"; fi; done)
  [ -n "$files" ] || return 0
  if [ -n "$sysroot_libdir" ]; then
    deps=$(cd "$work" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O -l"$sysroot_libdir" $files)
  else
    deps=$(cd "$work" && dpkg-shlibdeps -O $files)
  fi
  deps=${deps#*Depends=}
  [ -n "$sysroot_libdir" ] || { echo "$deps"; return; }
  echo "$deps" | tr ',' '\n' | sed -e 's/^ *//' -e 's/ *$//' | while read -r dep; do
    name=${dep%% *}
    rest=${dep#"$name"}
    name=${name%:"$arch"}
    target=${name%-"$arch"-cross}
    if [ -z "$rest" ]; then
      v=$(dpkg-query -W -f='${Version}' "$target-$arch-cross" 2>/dev/null | sed 's/cross[0-9]*$//' || true)
      [ -n "$v" ] && rest=" (>= $v)"
    fi
    echo "$target$rest"
  done | paste -sd, - | sed 's/,/, /g'
}

# ---- control files, checksums, the archives ---------------------------------------------
field() { [ -n "$2" ] && printf '%s: %s\n' "$1" "$2"; return 0; }
for p in $pkgs; do
  root=$work/debian/$p
  depends=$(shlibdeps "$p")
  recommends=""
  case $p in
    libnorvane0) section=libs multiarch=same
      summary="board library of the Norvane carrier board"
      long="libNorvane drives the relays, fan, heater, LEDs, status LEDs, analog
 inputs and current outputs of the Norvane carrier board behind one flat C
 API, with C++ driver classes for its chips." ;;
    norvane) section=admin multiarch=foreign
      summary="board tools of the Norvane carrier board"
      long="The board test program Norvane, the Modbus RTU sensor probe sensorProbe
 and the Ethernet controller NVM tool nvmProg of the Norvane carrier board." ;;
    norvane-dev) section=libdevel multiarch=same
      depends="libnorvane0 (= $version)${depends:+, $depends}"
      summary="development files of the Norvane carrier board library"
      long="Header, pkg-config file (norvane) and CMake package (Norvane, target
 Norvane::Norvane) for programs that link the board library libNorvane." ;;
    norvane-boardsim) section=devel multiarch=foreign
      depends="${depends:+$depends, }norvane-boardsim-preload (= $version)"
      [ "$arch" = armhf ] || recommends="norvane-boardsim-preload:armhf (= $version)"
      summary="simulator of the Norvane carrier board for PCs"
      long="boardsim creates simulated boards and runs unchanged board programs on
 them, with the simulator's preload library loaded into them (programs of
 the board itself under qemu-arm)." ;;
    norvane-boardsim-preload) section=devel multiarch=same
      summary="preload library of the Norvane board simulator"
      long="The library that boardsim loads into a program to answer its system
 calls as the simulated board would, for programs of this architecture." ;;
    *) echo "no control data for $p" >&2; exit 1 ;;
  esac
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  {
    field Package "$p"
    field Source norvane
    field Version "$version"
    field Architecture "$arch"
    field Maintainer "$maintainer"
    field Installed-Size "$size"
    field Depends "$depends"
    field Recommends "$recommends"
    field Section "$section"
    field Priority optional
    field Multi-Arch "$multiarch"
    field Description "$summary"
    printf ' %s\n' "$long"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  chmod 644 "$root"/DEBIAN/*
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${p}_${version}_$arch.deb" >/dev/null
  echo "$out/${p}_${version}_$arch.deb"
done
