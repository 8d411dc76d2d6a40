#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder and checks its
# name, contents and dependencies (found by dpkg-shlibdeps: Qt 6 and
# QCustomPlot's Qt 6 build, nothing of Qt 5).
#   check_deb.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$out" > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack -G DEB"; }
deb=$out/qb2view_${version}_$(dpkg --print-architecture).deb
[ -s "$deb" ] || fail "no $(basename "$deb"): $(ls "$out")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libqt6core6 libqt6widgets6 libqt6gui6 'libqcustomplot[^,]*qt6' qt6-qpa-plugins libc6 'libstdc\+\+6'; do
  grep -Eq "(^|, )$dep" <<<"$depends" || fail "Depends lacks $dep"
done
grep -Eiq "qt5" <<<"$depends" && fail "Depends names Qt 5"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/qb2view ./usr/bin/qb2decode ./usr/share/applications/qb2view.desktop \
         ./usr/share/mime/packages/qb2view.xml ./usr/share/man/man1/qb2view.1.gz ./usr/share/man/man1/qb2decode.1.gz \
         ./usr/share/icons/hicolor/scalable/apps/qb2view.svg ./usr/share/doc/qb2view/copyright; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -q '^./usr/share/metainfo/.*\.metainfo\.xml$' <<<"$contents" || fail "the package lacks the metainfo"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
