#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree as a desktop
# would use it: programs, desktop entry, icon, MIME type, AppStream metadata
# and manual pages. Any warning of the validators fails the test.
#   check_install.sh CMAKE BUILD_DIR VERSION APPSTREAM_ID
set -euo pipefail
cmake=$1 build=$2 version=$3 id=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install"; }
rm -f "$prefix.log"

share=$prefix/share
for f in bin/qb2view bin/qb2decode; do
  [ -x "$prefix/$f" ] || fail "$f is not installed"
done
for f in applications/qb2view.desktop icons/hicolor/scalable/apps/qb2view.svg mime/packages/qb2view.xml \
         metainfo/$id.metainfo.xml man/man1/qb2view.1.gz man/man1/qb2decode.1.gz doc/qb2view/copyright \
         doc/qb2decode/copyright doc/qb2view/changelog.gz doc/qb2decode/changelog.gz doc/qb2view/README.md; do
  [ -s "$share/$f" ] || fail "share/$f is not installed"
done
# PNG icons of each size, the drawing filling most of the square even at the
# smallest sizes (a satellite, not a thin line).
for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x$size/apps/qb2view.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x$size" ] || fail "$png is not $size px"
  read -r w h < <(convert "$png" -trim -format '%w %h\n' info:)
  (( w * 4 >= size * 3 && h * 2 >= size )) || fail "$png: the drawing is only $w x $h px"
  # Up to 32 px the bold drawing, whose shapes cover most of what they span:
  # thin lines would read faintly there.
  if (( size <= 32 )); then
    cover=$(convert "$png" -alpha extract -format '%[fx:round(100*mean)]' info:)
    (( cover >= 50 )) || fail "$png: only $cover % of it is drawn (too thin for its size)"
  fi
done
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

# The installed programs run and agree on the version.
[ "$("$prefix/bin/qb2decode" --version)" = "qb2decode $version" ] || fail "qb2decode --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/qb2view" --version)" = "qb2view $version" ] || fail "qb2view --version"

# Desktop entry: desktop-file-validate prints nothing for a clean file.
out=$(desktop-file-validate "$share/applications/qb2view.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"

# MIME type: the desktop entry names the type the MIME description defines,
# and update-mime-database accepts the description and maps *.kss to it.
type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$share/mime/packages/qb2view.xml")
[ -n "$type" ] || fail "no MIME type in mime/packages/qb2view.xml"
grep -qx "MimeType=$type;" "$share/applications/qb2view.desktop" || fail "the desktop entry does not name $type"
out=$(XDG_DATA_HOME=$share XDG_DATA_DIRS=$share update-mime-database "$share/mime" 2>&1) || fail "update-mime-database: $out"
[ -z "$out" ] || fail "update-mime-database: $out"
[ -s "$share/mime/${type}.xml" ] || fail "update-mime-database made no $type"
grep -q "^$type:\*\.kss$" "$share/mime/globs" || fail "*.kss is not mapped to $type"

# AppStream: valid without network, names this version as a release.
out=$(appstreamcli validate --no-net --no-color "$share/metainfo/$id.metainfo.xml" 2>&1) || fail "appstreamcli: $out"
grep -q "^W:\|^E:" <<<"$out" && fail "appstreamcli: $out"
grep -q "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml" || fail "no release $version in the metainfo"
grep -q "<screenshot type=\"default\">" "$share/metainfo/$id.metainfo.xml" || fail "no screenshot in the metainfo"

# Manual pages: rendered by man without a warning, with the usual sections.
for page in qb2view qb2decode; do
  file=$share/man/man1/$page.1.gz
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2> "$prefix/man.err") || fail "man -l $page"
  [ -s "$prefix/man.err" ] && fail "man -l $page: $(cat "$prefix/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" <<<"$text" || fail "$page.1 has no $section section"
  done
  grep -q -- "--version" <<<"$text" || fail "$page.1 does not name --version"
  grep -q "qb2view $version" <<<"$text" || fail "$page.1 does not carry version $version"
done
# qb2view(1) describes the menus, the live reception and the manual among them.
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$share/man/man1/qb2view.1.gz" 2> /dev/null)
for entry in "File > Open Kiss File" "File > Receive from TNC..." "File > Stop Receiving" "TLM File > Write CSV File" \
             "Help > Manual"; do
  grep -qF -- "$entry" <<<"$text" || fail "qb2view.1 does not describe $entry"
done
echo "desktop-file-validate, update-mime-database, appstreamcli validate --no-net and man -l: clean"
