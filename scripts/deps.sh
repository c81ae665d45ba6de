#!/bin/sh
# Installs what the build and the tests need (as root; otherwise only says
# what is missing): the Debian packages of scripts/packages.txt, the armhf
# architecture, and the Build-Depends of debian/control for both package
# builds (natively with the tests' packages; for armhf the board's
# libraries, as :armhf).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
missing=""
for p in $(grep -v '^#' "$here/packages.txt"); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
armhf=yes
dpkg --print-foreign-architectures | grep -qx armhf || armhf=""
builddeps() {
  command -v dpkg-checkbuilddeps >/dev/null 2>&1 && [ -n "$armhf" ] &&
    (cd "$root" && dpkg-checkbuilddeps 2>/dev/null && dpkg-checkbuilddeps -aarmhf -Pcross,nocheck -B 2>/dev/null)
}
[ -z "$missing" ] && builddeps && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages:$missing${armhf:- (and the armhf architecture)}, or Build-Depends of debian/control (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
[ -n "$armhf" ] || dpkg --add-architecture armhf
apt-get update -qq
[ -z "$missing" ] || apt-get install -y -qq --no-install-recommends $missing
cd "$root"
apt-get build-dep -y -qq --no-install-recommends ./
apt-get build-dep -y -qq --no-install-recommends -a armhf -P cross,nocheck --arch-only ./
