#!/usr/bin/env bash
# Builds the Debian packages with CPack into a temporary folder and checks
# them as a packager would: two packages from one build (qb2decode on the C
# and C++ libraries, libcurl and adduser, qb2view on Qt 6 and qb2decode), their
# contents, lintian without errors or warnings, the hardening of the programs;
# then, in a scratch root, the upgrade from release 0.4's single package with
# the README's command, the station's user, group and unit, and the
# maintainer scripts (systemd told on install and remove, a running station
# stopped on remove, nothing enabled by itself).
#
# The scratch root is an overlay over this machine's root, in a mount
# namespace of the test's own: dpkg runs the maintainer scripts chrooted
# there, and what they change stays in the overlay's upper folder. That
# needs root (CI runs the tests as root); elsewhere the test is skipped (77).
#   check_deb.sh CPACK BUILD_DIR VERSION
set -euo pipefail
if [ -z "${QB2_DEB_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "not root: no scratch root to install the packages into"; exit 77; }
  unshare --mount true 2> /dev/null || { echo "no mount namespace here: no scratch root to install the packages into"; exit 77; }
  exec env QB2_DEB_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
cpack=$1 build=$2 version=$3
out=$(mktemp -d)
root=$out/root
# The overlay is taken down before its folders are removed, and rm never
# crosses into a mount that stayed.
trap 'umount -R "$root" 2> /dev/null || umount -lR "$root" 2> /dev/null || true; rm -rf --one-file-system "$out"' EXIT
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

# Dependencies: each one named, and nothing else for qb2decode (libcurl, loaded at run time, shares frames with the network).
depends_decode=$(dpkg-deb -f "$decode" Depends)
depends_view=$(dpkg-deb -f "$view" Depends)
echo "qb2decode Depends: $depends_decode"
echo "qb2view Depends: $depends_view"
names_decode=$(tr ',' '\n' <<<"$depends_decode" | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
[ "$names_decode" = "adduser libc6 libcurl4 libgcc-s1 libstdc++6 " ] ||
  fail "qb2decode depends on more than the C and C++ libraries, libcurl and adduser: $names_decode"
# The upgrade from 0.4, whose single package qb2view held /usr/bin/qb2decode.
for field in Breaks Replaces; do
  [ "$(dpkg-deb -f "$decode" $field)" = "qb2view (<< 0.5.0)" ] || fail "qb2decode $field is not qb2view (<< 0.5.0)"
done
# Maintainer scripts: qb2decode's three, executable; none in qb2view.
# (Listings are read whole first: grep -q leaving early would end tar with
# SIGPIPE, which pipefail takes for a failure.)
control_decode=$(dpkg-deb --ctrl-tarfile "$decode" | tar -tvf -)
for script in postinst prerm postrm; do
  grep -Eq "^-rwxr-xr-x .* \./$script\$" <<<"$control_decode" ||
    fail "qb2decode has no executable $script"
done
control_view=$(dpkg-deb --ctrl-tarfile "$view" | tar -tf -)
! grep -Eq '(post|pre)(inst|rm)$' <<<"$control_view" || fail "qb2view has maintainer scripts"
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
  grep -q GNU_RELRO <<<"$(readelf -lW "$file")" || fail "$program: no relro"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$(readelf -dW "$file")" || fail "$program: no bind now"
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
  grep -Eq '__[a-z]+_chk' <<<"$symbols" || fail "$program: no fortified function"
  # libcurl is loaded when sharing starts, not by every run (hence Depends names it).
  ! grep -q 'NEEDED.*libcurl' <<<"$(readelf -dW "$file")" || fail "$program: needs libcurl at start-up"
done

# The scratch root: this machine's root with its packages, less any qb2
# package installed here, a /dev/null and /proc of its own, and a systemd
# that seems to run. Its systemctl is a stand-in that logs each call and,
# asked to stop units, ends the stand-in process of a running station whose
# unit name the pattern matches (a pid file in /run/qb2-stations/).
mkdir "$root" "$out/upper" "$out/work"
mount -t overlay qb2-scratch -o "lowerdir=/,upperdir=$out/upper,workdir=$out/work" "$root"
awk -v RS= -v ORS='\n\n' '!/^Package: (qb2view|qb2decode)\n/' /var/lib/dpkg/status > "$root/var/lib/dpkg/status"
touch "$root/dev/null"
mount --bind /dev/null "$root/dev/null"
mount -t proc proc "$root/proc"
mkdir -p "$root/run/systemd/system" "$root/run/qb2-stations" "$root/var/tmp/qb2-debs"
rm -f "$root/usr/sbin/policy-rc.d"
cat > "$root/usr/bin/systemctl" <<'STANDIN'
#!/bin/sh
echo "$*" >> /run/qb2-systemctl.log
[ "$1" = stop ] || exit 0
shift
for pattern in "$@"; do
  for pidfile in /run/qb2-stations/*.pid; do
    [ -e "$pidfile" ] || continue
    unit=$(basename "$pidfile" .pid)
    case "$unit" in
      $pattern) kill "$(cat "$pidfile")" && rm -f "$pidfile" ;;
    esac
  done
done
STANDIN
chmod 755 "$root/usr/bin/systemctl"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
systemctl_calls() { cat "$root/run/qb2-systemctl.log" 2> /dev/null || true; : > "$root/run/qb2-systemctl.log"; }
debs=/var/tmp/qb2-debs
cp "$decode" "$view" "$root$debs/"
decode_in_root=$debs/$(basename "$decode")
view_in_root=$debs/$(basename "$view")

# Release 0.4 as it was installed: one package, qb2view 0.4, holding
# /usr/bin/qb2decode and the unit with its DynamicUser (a stand-in made here).
old=$out/old
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/lib/systemd/system"
printf '#!/bin/sh\necho "qb2decode 0.4"\n' > "$old/usr/bin/qb2decode"
chmod 755 "$old/usr/bin/qb2decode"
printf '%s\n' '[Service]' 'ExecStart=/usr/bin/qb2decode --tnc %I --keep-going' 'DynamicUser=yes' \
  > "$old/usr/lib/systemd/system/qb2decode-station@.service"
printf '%s\n' 'Package: qb2view' 'Version: 0.4' 'Architecture: all' \
  'Maintainer: qb2view maintainers <maintainers@qb2view.example.org>' \
  'Description: release 0.4 of qb2view (a stand-in of the package test)' > "$old/DEBIAN/control"
mkdir "$root$debs/old"
dpkg-deb --root-owner-group -b "$old" "$root$debs/old/qb2view_0.4_all.deb" > /dev/null
in_root dpkg -i "$debs/old/qb2view_0.4_all.deb" > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i qb2view 0.4"; }
[ "$(in_root qb2decode --version)" = "qb2decode 0.4" ] || fail "the 0.4 stand-in is not installed"

# The upgrade, with the README's command.
in_root sh -c "cd $debs && apt install -y ./qb2decode_*.deb ./qb2view_*.deb" > "$out/apt.log" 2>&1 ||
  { cat "$out/apt.log"; fail "apt install ./qb2decode_*.deb ./qb2view_*.deb over 0.4"; }
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Version} ${Status}\n' qb2decode qb2view)
[ "$status" = "qb2decode $version install ok installed"$'\n'"qb2view $version install ok installed" ] ||
  { cat "$out/apt.log"; fail "after the upgrade: $status"; }
for f in /usr/bin/qb2decode /usr/lib/systemd/system/qb2decode-station@.service; do
  [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -S "$f")" = "qb2decode: $f" ] || fail "$f does not belong to qb2decode"
done
[ "$(in_root qb2decode --version)" = "qb2decode $version" ] || fail "installed qb2decode --version"
[ "$(in_root qb2view --version)" = "qb2view $version" ] || fail "installed qb2view --version"
echo "upgrade from 0.4 with apt install: qb2decode and qb2view $version installed"

# The station's user and group: a system user in a group of its own, without
# a login, at home in the state folder.
IFS=: read -r name _ uid gid _ home shell <<<"$(in_root getent passwd qb2decode)" || fail "no user qb2decode"
IFS=: read -r group _ group_id _ <<<"$(in_root getent group qb2decode)" || fail "no group qb2decode"
{ [ "$name" = qb2decode ] && [ "$group" = qb2decode ]; } || fail "user '$name', group '$group'"
{ [ "$uid" -ge 100 ] && [ "$uid" -lt 1000 ]; } || fail "qb2decode's uid $uid is not a system user's"
[ "$gid" = "$group_id" ] || fail "qb2decode's group is $gid, not qb2decode ($group_id)"
[ "$home" = /var/lib/qb2decode ] || fail "qb2decode's home is $home"
[ "$shell" = /usr/sbin/nologin ] || fail "qb2decode's shell is $shell"
echo "user qb2decode: uid $uid, group qb2decode ($gid), $home, $shell"
# The unit as installed: that user, the group-readable state folder, %i.
unit=$root/usr/lib/systemd/system/qb2decode-station@.service
for line in 'ExecStart=/usr/bin/qb2decode --tnc %i --keep-going' User=qb2decode Group=qb2decode \
            StateDirectory=qb2decode StateDirectoryMode=0750 UMask=0027; do
  grep -qx -- "$line" "$unit" || fail "the installed unit lacks $line"
done
! grep -q '^DynamicUser' "$unit" || fail "the installed unit has a DynamicUser"
# systemd was told, the stations that run (of 0.4, here none) restarted with
# the new program, and nothing was enabled or started.
calls=$(systemctl_calls)
[ "$calls" = $'--system daemon-reload\ntry-restart qb2decode-station@*.service' ] || fail "systemctl on install: $calls"
enabled=$(cd "$out/upper" && find . -path '*.wants/*' -o -path '*.requires/*')
[ -z "$enabled" ] || fail "installing enabled: $enabled"

# qb2decode upgraded (here: installed again) restarts the stations that run.
in_root dpkg -i "$decode_in_root" > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i qb2decode again"; }
calls=$(systemctl_calls)
[ "$calls" = $'--system daemon-reload\ntry-restart qb2decode-station@*.service' ] || fail "systemctl on upgrade: $calls"

# Removing with a station running stops it, and systemd forgets the unit.
sleep 300 &
station=$!
echo "$station" > "$root/run/qb2-stations/qb2decode-station@my-tnc:8001.service.pid"
in_root dpkg --remove qb2view qb2decode > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; kill "$station"; fail "dpkg --remove"; }
calls=$(systemctl_calls)
[ "$calls" = $'stop qb2decode-station@*.service\n--system daemon-reload' ] ||
  { kill "$station" 2> /dev/null; fail "systemctl on remove: $calls"; }
wait "$station" 2> /dev/null || true
! kill -0 "$station" 2> /dev/null || { kill "$station"; fail "the station still runs after the package was removed"; }
[ ! -e "$root/usr/bin/qb2decode" ] || fail "/usr/bin/qb2decode is left after the removal"
in_root dpkg --purge qb2view qb2decode > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg --purge"; }
echo "remove with a station running: it was stopped, and systemd reloaded"

# A new installation: qb2view alone is refused for want of qb2decode;
# qb2decode alone and then qb2view are taken.
if in_root dpkg -i "$view_in_root" > "$out/dpkg.log" 2>&1; then
  fail "qb2view was installed without qb2decode"
fi
grep -q "depends on qb2decode" "$out/dpkg.log" || { cat "$out/dpkg.log"; fail "qb2view alone: not refused for qb2decode"; }
in_root dpkg --purge qb2view > /dev/null 2>&1 || true
in_root dpkg -i "$decode_in_root" > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i qb2decode"; }
in_root dpkg -i "$view_in_root" > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i qb2view"; }
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Status}\n' qb2decode qb2view)
[ "$status" = $'qb2decode install ok installed\nqb2view install ok installed' ] || fail "scratch root: $status"
echo "$(basename "$decode"): $(stat -c %s "$decode") bytes; $(basename "$view"): $(stat -c %s "$view") bytes"
