#!/bin/sh
# Checks the unattended station's systemd unit with systemd-analyze verify,
# which needs no running systemd, on a copy whose ExecStart names the built
# qb2decode (verify wants the program to exist). Skipped (77) where
# systemd-analyze is not installed.
#   check_station_unit.sh UNIT QB2DECODE
set -eu
unit=$1 qb2decode=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze > /dev/null || { echo "systemd-analyze is not installed: the unit is not checked"; exit 77; }
grep -qx 'ExecStart=/usr/bin/qb2decode --tnc %I --keep-going' "$unit" || fail "ExecStart is not qb2decode --tnc %I --keep-going"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# An instance without ':' (verify takes the file's name as a path).
copy=$dir/qb2decode-station@localhost.service
sed "s#^ExecStart=/usr/bin/qb2decode #ExecStart=$qb2decode #" "$unit" > "$copy"
out=$(systemd-analyze verify --man=no "$copy" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "systemd-analyze verify: no complaint"
