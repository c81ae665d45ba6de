#!/bin/sh
# Builds the Debian packages with Debian's own tools (debian/):
#   scripts/build-packages.sh [-a ARCH] [-c COMMIT] OUT_DIR
# Without -a: dpkg-buildpackage -b on the build machine (every package; the
# package build runs the tests unless DEB_BUILD_OPTIONS says nocheck).
# -a ARCH: dpkg-buildpackage -aARCH -Pcross,nocheck -B (the board's
# architecture-dependent packages).
# The sources are the tracked files of the working tree, or with -c the tree
# of COMMIT, copied to OUT_DIR/norvane; the packages land in OUT_DIR.
#
# Version: debian/changelog's top entry. The commit that wrote that entry
# builds it as it is (a release); any later commit builds the snapshot
# <version>+git<commits>.<date>: the count of its commits (so every commit's
# packages upgrade those of its parents) and its committer date, written
# into the copied changelog with that date, so two builds of one commit are
# identical.
set -eu
arch=
commit=
while getopts a:c: opt; do
  case $opt in
    a) arch=$OPTARG ;;
    c) commit=$OPTARG ;;
    *) echo "usage: $0 [-a ARCH] [-c COMMIT] OUT_DIR" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-a ARCH] [-c COMMIT] OUT_DIR" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
src=$out/norvane
rm -rf "$src"
mkdir "$src"

# ---- the sources ---------------------------------------------------------------
rev=$(git -C "$top" rev-parse --verify "${commit:-HEAD}^{commit}")
if [ -n "$commit" ]; then
  git -C "$top" archive "$rev" | tar -x -C "$src"
else
  git -C "$top" ls-files -z | (cd "$top" && xargs -0 cp --parents -P -t "$src" 2>/dev/null || true)
  # Files deleted in the working tree but still tracked are simply absent.
fi
[ -f "$src/debian/changelog" ] || { echo "$rev has no debian/changelog" >&2; exit 1; }

# ---- the version ----------------------------------------------------------------
top_line=$(head -1 "$src/debian/changelog")
version=$(echo "$top_line" | sed -n 's/^norvane (\([^)]*\)) .*/\1/p')
[ -n "$version" ] || { echo "debian/changelog begins with no version: $top_line" >&2; exit 1; }
intro=$(git -C "$top" log -1 --format=%H -S"norvane ($version)" "$rev" -- debian/changelog)
if [ "$intro" != "$rev" ]; then
  count=$(git -C "$top" rev-list --count "$rev")
  day=$(TZ=UTC git -C "$top" log -1 --format=%cd --date=format-local:%Y%m%d "$rev")
  stamp=$(TZ=UTC LC_ALL=C git -C "$top" log -1 --format=%cd --date='format-local:%a, %d %b %Y %H:%M:%S +0000' "$rev")
  maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$src/debian/changelog" | head -1)
  version=$version+git$count.$day
  {
    printf 'norvane (%s) UNRELEASED; urgency=medium\n\n' "$version"
    printf '  * Snapshot of commit %s.\n\n' "$(git -C "$top" rev-parse --short=12 "$rev")"
    printf ' -- %s  %s\n\n' "$maintainer" "$stamp"
    cat "$src/debian/changelog"
  } >"$src/debian/changelog.new"
  mv "$src/debian/changelog.new" "$src/debian/changelog"
fi

# ---- the build ------------------------------------------------------------------
jobs=$(nproc)
opts=${DEB_BUILD_OPTIONS:-}
case " $opts " in *" parallel="*) ;; *) opts="$opts parallel=$jobs" ;; esac
log=$out/build.log
if [ -n "$arch" ]; then
  (cd "$src" && DEB_BUILD_OPTIONS="$opts nocheck" dpkg-buildpackage -a"$arch" -Pcross,nocheck -B -us -uc) >"$log" 2>&1
else
  (cd "$src" && DEB_BUILD_OPTIONS="$opts" dpkg-buildpackage -b -us -uc) >"$log" 2>&1
fi || { tail -60 "$log" >&2; echo "package build failed: $log" >&2; exit 1; }
echo "$version"
