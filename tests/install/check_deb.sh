#!/usr/bin/env bash
# Builds the Debian packages with CPack into a temporary folder and checks
# them as a packager would: two packages from the one build (qb2decode on the
# C and C++ libraries and libcurl only, qb2view on Qt 6 and qb2decode), their contents,
# lintian without errors or warnings, the hardening of the programs, and an
# installation of both into a scratch root whose dependencies are this
# machine's installed packages.
#   check_deb.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$out" > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack -G DEB"; }
arch=$(dpkg --print-architecture)
decode=$out/qb2decode_${version}_$arch.deb
view=$out/qb2view_${version}_$arch.deb
for deb in "$decode" "$view"; do
  [ -s "$deb" ] || fail "no $(basename "$deb"): $(ls "$out")"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version is not $version"
  [ "$(dpkg-deb -f "$deb" Suggests)" = "direwolf" ] || fail "$(basename "$deb"): Suggests is not direwolf"
done

# Dependencies: each one named, and nothing else for qb2decode (libcurl shares frames with the network).
depends_decode=$(dpkg-deb -f "$decode" Depends)
depends_view=$(dpkg-deb -f "$view" Depends)
echo "qb2decode Depends: $depends_decode"
echo "qb2view Depends: $depends_view"
names_decode=$(tr ',' '\n' <<<"$depends_decode" | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
[ "$names_decode" = "libc6 libcurl4 libgcc-s1 libstdc++6 " ] ||
  fail "qb2decode depends on more than the C and C++ libraries and libcurl: $names_decode"
for dep in "qb2decode \(= $version\)" libqt6core6 libqt6widgets6 libqt6gui6 'libqcustomplot[^,]*qt6' qt6-qpa-plugins libc6 'libstdc\+\+6'; do
  grep -Eq "(^|, )$dep" <<<"$depends_view" || fail "qb2view Depends lacks $dep"
done
grep -Eiq "qt5" <<<"$depends_view" && fail "qb2view Depends names Qt 5"

# Contents: each file in its package, and no file in both.
contents_decode=$(dpkg-deb -c "$decode" | awk '{print $6}')
contents_view=$(dpkg-deb -c "$view" | awk '{print $6}')
for f in ./usr/bin/qb2decode ./usr/share/man/man1/qb2decode.1.gz ./usr/share/doc/qb2decode/copyright \
         ./usr/share/doc/qb2decode/changelog.gz ./usr/lib/systemd/system/qb2decode-station@.service; do
  grep -qx -- "$f" <<<"$contents_decode" || fail "qb2decode lacks $f"
done
for f in ./usr/bin/qb2view ./usr/share/applications/qb2view.desktop ./usr/share/mime/packages/qb2view.xml \
         ./usr/share/man/man1/qb2view.1.gz ./usr/share/icons/hicolor/scalable/apps/qb2view.svg \
         ./usr/share/doc/qb2view/copyright ./usr/share/doc/qb2view/changelog.gz; do
  grep -qx -- "$f" <<<"$contents_view" || fail "qb2view lacks $f"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx -- "./usr/share/icons/hicolor/${size}x$size/apps/qb2view.png" <<<"$contents_view" || fail "qb2view lacks the $size px icon"
done
grep -q '^./usr/share/metainfo/.*\.metainfo\.xml$' <<<"$contents_view" || fail "qb2view lacks the metainfo"
both=$(comm -12 <(grep -v '/$' <<<"$contents_decode" | sort) <(grep -v '/$' <<<"$contents_view" | sort))
[ -z "$both" ] || fail "in both packages: $both"

# lintian: no error and no warning (it says so on standard error when run as root).
lintian --fail-on error,warning "$decode" "$view" > "$out/lintian.log" 2> "$out/lintian.err" ||
  { cat "$out/lintian.log" "$out/lintian.err"; fail "lintian"; }
echo "lintian: no error, no warning"

# Hardening: relro, bind now, stack protector, fortified functions.
mkdir "$out/x"
dpkg-deb -x "$decode" "$out/x"
dpkg-deb -x "$view" "$out/x"
for program in qb2decode qb2view; do
  file=$out/x/usr/bin/$program
  readelf -lW "$file" | grep -q GNU_RELRO || fail "$program: no relro"
  readelf -dW "$file" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "$program: no bind now"
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
  grep -Eq '__[a-z]+_chk' <<<"$symbols" || fail "$program: no fortified function"
done

# Both installed into a scratch root on top of this machine's packages: dpkg
# checks each one's dependencies there. qb2view alone is refused for want of
# qb2decode; qb2decode alone and then qb2view are taken.
root=$out/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
# This machine's packages, less any qb2 package installed here.
awk -v RS= -v ORS='\n\n' '!/^Package: (qb2view|qb2decode)\n/' /var/lib/dpkg/status > "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
scratch_dpkg() { dpkg --root="$root" --force-not-root --log="$out/dpkg-actions.log" --no-triggers "$@"; }
if scratch_dpkg --force-unsafe-io -i "$view" > "$out/dpkg.log" 2>&1; then
  fail "qb2view was installed without qb2decode"
fi
grep -q "depends on qb2decode" "$out/dpkg.log" || { cat "$out/dpkg.log"; fail "qb2view alone: not refused for qb2decode"; }
scratch_dpkg --purge qb2view > "$out/purge.log" 2>&1 || true
scratch_dpkg -i "$decode" > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i qb2decode"; }
scratch_dpkg -i "$view" > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i qb2view"; }
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Status}\n' qb2decode qb2view)
[ "$status" = $'qb2decode install ok installed\nqb2view install ok installed' ] || fail "scratch root: $status"
[ "$("$root/usr/bin/qb2decode" --version)" = "qb2decode $version" ] || fail "installed qb2decode --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/qb2view" --version)" = "qb2view $version" ] || fail "installed qb2view --version"
echo "$(basename "$decode"): $(stat -c %s "$decode") bytes; $(basename "$view"): $(stat -c %s "$view") bytes"
