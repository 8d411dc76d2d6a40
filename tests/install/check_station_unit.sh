#!/bin/sh
# Checks the unattended station's systemd unit: its settings, then
# systemd-analyze verify, which needs no running systemd, on a copy whose
# ExecStart names the built qb2decode (verify wants the program to exist).
# The verify is skipped (77) where systemd-analyze is not installed.
#   check_station_unit.sh UNIT QB2DECODE
set -eu
unit=$1 qb2decode=$2
fail() { echo "FAIL: $*"; exit 1; }
# The instance as written (%i: %I would make "my-tnc:8001" "my/tnc:8001"),
# run as the package's user, the recordings readable by its group only.
for line in 'ExecStart=/usr/bin/qb2decode --tnc %i --keep-going' User=qb2decode Group=qb2decode \
            StateDirectory=qb2decode StateDirectoryMode=0750 UMask=0027; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks $line"
done
! grep -q '%I' "$unit" || fail "the unit unescapes its instance (%I)"
! grep -q '^DynamicUser' "$unit" || fail "the unit has a DynamicUser"
command -v systemd-analyze > /dev/null || { echo "systemd-analyze is not installed: the unit is not verified"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# An instance without ':' (verify takes the file's name as a path).
copy=$dir/qb2decode-station@localhost.service
sed "s#^ExecStart=/usr/bin/qb2decode #ExecStart=$qb2decode #" "$unit" > "$copy"
out=$(systemd-analyze verify --man=no "$copy" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "systemd-analyze verify: no complaint"
