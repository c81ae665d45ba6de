#!/bin/sh
# An ARM root as on the board, for bench/premain.sh -L:
#   bench/armroot.sh ROOT BUILD_DIR|INSTALLED_DIR
# The build's installation (cmake --install, /usr), the board's C and C++
# run-time libraries (the files of libc6:armhf, libstdc++6:armhf and
# libgcc-s1:armhf, with /lib -> usr/lib as on a merged-/usr system), the
# trivial programs the bench holds the programs against, and the loader
# cache /etc/ld.so.cache written by the board's own ldconfig (of
# libc-bin:armhf, statically linked, run under qemu-arm in ROOT as its
# root directory). LD_DEBUG=libs shows the ARM loader reading that cache.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 ROOT BUILD_DIR" >&2; exit 2; }
mkdir -p "$1"
root=$(cd "$1" && pwd)
build=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$build/cmake_install.cmake" ]; then
  DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
else
  cp -a "$build/." "$root/"   # an installation made before
fi
mkdir -p "$root/usr/lib" "$root/etc"
[ -e "$root/lib" ] || ln -s usr/lib "$root/lib"
for f in $(dpkg -L libc6:armhf libstdc++6:armhf libgcc-s1:armhf | grep -E '\.so|ld\.so\.conf'); do
  [ -f "$f" ] || continue
  to=$root$(echo "$f" | sed 's|^/lib/|/usr/lib/|')
  mkdir -p "$(dirname "$to")"
  cp -P "$f" "$to"
done
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"

# A trivial C program, and one that links a trivial shared library of its
# own (one function, one variable), with the hardening of the deliverables.
cc="arm-linux-gnueabihf-gcc -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Os"
hard="-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security"
lib=$root/usr/lib/arm-linux-gnueabihf
mkdir -p "$root/usr/local/bin"
printf 'int main(void) { return 0; }\n' >"$root/trivial.c"
$cc "$root/trivial.c" -o "$root/usr/local/bin/trivial"
printf 'int trivial_value = 1;\nint trivial_function(void) { return trivial_value; }\n' >"$root/libtrivial.c"
$cc $hard -fPIC -shared -Wl,-soname,libtrivial.so.0 -Wl,-z,relro "$root/libtrivial.c" -o "$lib/libtrivial.so.0"
printf 'extern int trivial_value;\nint trivial_function(void);\nint main(void) { return trivial_function() - trivial_value; }\n' >"$root/trivial-lib.c"
$cc $hard -fPIE -pie -Wl,-z,relro "$root/trivial-lib.c" "$lib/libtrivial.so.0" -o "$root/usr/local/bin/trivial-lib"

# The board's ldconfig.
ldconfig=${NORVANE_BENCH_CACHE:-$here/../build/bench}/libc-bin-armhf/sbin/ldconfig
if [ ! -x "$ldconfig" ]; then
  dl=$(dirname "$(dirname "$ldconfig")")
  rm -rf "$dl"
  mkdir -p "$dl"
  (cd "$dl" && apt-get download -q libc-bin:armhf >/dev/null 2>&1 && dpkg-deb -x libc-bin_*_armhf.deb .)
fi
qemu-arm "$ldconfig" -r "$root"
