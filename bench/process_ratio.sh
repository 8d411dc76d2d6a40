#!/usr/bin/env bash
# qb2decode as a whole process on a log of 2001 telemetry blocks against a bare
# FEND-scan process on the same file: 9 alternating pairs, medians and ratio.
#   bench/process_ratio.sh BUILD_DIR [QB2DECODE]
# PAIRS=N (odd) takes N pairs instead, for a steadier median on a busy machine.
# LOG=FILE measures on that log instead (e.g. the 256 MiB logs bench_load
# leaves in the temp folder).
set -euo pipefail
build=$(cd "$1" && pwd)
decode=${2:-$build/qb2decode}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if [[ -n ${LOG:-} ]]; then
  ln -s "$(realpath "$LOG")" log.kss
else
  # 2856 seconds of the sample pass generator hold 2001 accepted blocks.
  "$build/make_sample" log.kss 1 2856
fi
# Microseconds of one run, read from bash's own clock (no extra process).
ns() {
  local t0=${EPOCHREALTIME/./} t1
  "$@" > /dev/null
  t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
floor=() decode_us=()
"$decode" --csv out.csv log.kss | grep -E '^(records|candidate lines)'
pairs=${PAIRS:-9}
for ((i = 0; i < pairs; ++i)); do
  floor+=("$(ns "$build/bench_fend_process" log.kss)")
  decode_us+=("$(ns "$decode" --csv out.csv log.kss)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(((pairs + 1) / 2))p"; }
f=$(median "${floor[@]}")
d=$(median "${decode_us[@]}")
echo "log: $(stat -L -c %s log.kss) bytes"
echo "floor process: median ${f} us; qb2decode: median ${d} us; ratio $(awk -v a="$d" -v b="$f" 'BEGIN { printf "%.1f", a / b }')"
