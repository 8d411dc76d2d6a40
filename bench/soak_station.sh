#!/usr/bin/env bash
# A long reception, sped up: bench_soak_tnc serves a busy station's day of
# frames on the loopback, dropping the connection every few thousand frames
# and leaving it half-open once, to `qb2decode --tnc ... --record --csv`. Then:
# every frame sent is in the recording exactly once and in order (the
# recording, its added stamps stripped, equals the frames sent), the CSV at the
# end equals the CSV of the recording's last 2000 records, and memory stayed
# flat. Prints its figures; exits 1 on a mismatch.
#   bench/soak_station.sh BUILD_DIR
# FRAMES (100000), RATE frames a second (2500), DROP_EVERY MIN:MAX frames
# (2000:5000), HALF_OPEN_AT frame (half of FRAMES), IDLE_TIMEOUT s (3), RETRY s
# (0.2), MAX_GROWTH_KIB resident memory from a tenth of the run to its end
# (1024); KEEP=1 keeps the work folder.
set -euo pipefail
build=$(cd "$1" && pwd)
decode=$build/qb2decode
tnc=$build/bench_soak_tnc
frames=${FRAMES:-100000}
rate=${RATE:-2500}
drop_every=${DROP_EVERY:-2000:5000}
half_open_at=${HALF_OPEN_AT:-$((frames / 2))}
idle=${IDLE_TIMEOUT:-3}
retry=${RETRY:-0.2}
max_growth=${MAX_GROWTH_KIB:-1024}
work=$(mktemp -d "${TMPDIR:-/tmp}/qb2-soak.XXXXXX")
tnc_pid='' decode_pid=''
cleanup() {
  [[ -n $decode_pid ]] && kill "$decode_pid" 2>/dev/null || true
  [[ -n $tnc_pid ]] && kill "$tnc_pid" 2>/dev/null || true
  if [[ ${KEEP:-0} == 1 ]]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "MISMATCH: $*"
  exit 1
}
now() { echo "${EPOCHREALTIME}"; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

help=$("$decode" --help)
grep -q -- '--idle-timeout' <<<"$help" || fail "this qb2decode has no --idle-timeout"
keep_going=() close_drops=()
# A receiver that takes an orderly close as a drop gets those too; otherwise
# every drop is a reset, since a close would end its reception.
if grep -q -- '--keep-going' <<<"$help"; then keep_going=(--keep-going) close_drops=(--close-drops); fi

started=$(now)
"$tnc" serve --dir "$work" --frames "$frames" --rate "$rate" --drop-every "$drop_every" \
  --half-open-at "$half_open_at" "${close_drops[@]}" > "$work/tnc.txt" 2> "$work/tnc.err" &
tnc_pid=$!
for ((i = 0; i < 1200; ++i)); do
  grep -q '^port ' "$work/tnc.txt" && break
  kill -0 "$tnc_pid" 2>/dev/null || fail "the stand-in ended: $(cat "$work/tnc.err")"
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/tnc.txt")
[[ -n $port ]] || fail "the stand-in did not listen"

receiving=$(now)
"$decode" --tnc "127.0.0.1:$port" --record "$work/rec.kss" --csv "$work/live.csv" --retry-interval "$retry" \
  --idle-timeout "$idle" "${keep_going[@]}" > "$work/out.txt" 2> "$work/err.txt" &
decode_pid=$!

# Resident memory of qb2decode twice a second: seconds, VmRSS, VmHWM (KiB).
sample() {
  awk -v t="$(seconds_since "$receiving")" '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { if (r) print t, r, h }' \
    "/proc/$decode_pid/status" >> "$work/memory.txt" 2>/dev/null || true
}
until grep -q '^done' "$work/tnc.txt"; do
  kill -0 "$decode_pid" 2>/dev/null || fail "qb2decode ended during the reception: $(tail -n 3 "$work/err.txt")"
  kill -0 "$tnc_pid" 2>/dev/null || fail "the stand-in ended: $(cat "$work/tnc.err")"
  sample
  sleep 0.5
done
# The receiver has every byte; it is recorded once the recording stops growing.
previous=-1
while size=$(stat -c %s "$work/rec.kss"); [[ $size != "$previous" ]]; do
  previous=$size
  sample
  sleep 0.5
done
receive_seconds=$(seconds_since "$receiving")
kill -TERM "$decode_pid"
status=0
wait "$decode_pid" || status=$?
decode_pid=''
wait "$tnc_pid" || fail "the stand-in failed: $(cat "$work/tnc.err")"
tnc_pid=''
[[ $status == 0 ]] || fail "qb2decode exited with $status: $(tail -n 3 "$work/err.txt")"

grep -v -e '^port ' -e '^done' "$work/tnc.txt"
echo "idle timeout ${idle} s, retry interval ${retry} s${keep_going:+, --keep-going}"
echo "connections made by qb2decode: $(grep -c '^qb2decode: receiving from' "$work/err.txt" || true);" \
  "told nothing was received for ${idle} s: $(grep -c "^qb2decode: nothing received from .* for ${idle} s" "$work/err.txt" || true) times"
ok=1
# Drops come between frames only: nothing outside a frame, nothing cut off.
for line in "bytes outside frames: 0" "frames after a shared FEND: 0" "frames cut off: 0"; do
  grep -qx "$line" "$work/out.txt" || { echo "qb2decode's summary lacks \"$line\""; ok=0; }
done

# Every frame sent is in the recording exactly once, in order.
"$tnc" unstamp "$work/rec.kss" "$work/unstamped.kss" > "$work/unstamp.txt"
recorded=$(sed -n 's/^frames recorded: //p' "$work/unstamp.txt")
stamps=$(sed -n 's/^stamps: //p' "$work/unstamp.txt")
received=$(sed -n 's/^frames received: //p' "$work/out.txt")
added=$(sed -n 's/^stamps added: //p' "$work/out.txt")
echo "frames recorded: $recorded, stamps added: $stamps (qb2decode's summary: frames received $received, stamps added $added)"
if cmp -s "$work/unstamped.kss" "$work/sent.kss"; then
  echo "the recording, stamps stripped, equals the frames sent: yes"
else
  echo "the recording, stamps stripped, equals the frames sent: NO ($(cmp "$work/unstamped.kss" "$work/sent.kss" 2>&1 || true))"
  ok=0
fi
[[ $recorded == "$frames" && $received == "$frames" && $stamps == "$added" ]] || ok=0

# The CSV at the end is the CSV of the recording's newest records.
"$decode" --all-records --csv "$work/all.csv" "$work/rec.kss" > "$work/batch.txt"
records=$(($(wc -l < "$work/all.csv") - 1))
live=$(($(wc -l < "$work/live.csv") - 1))
{ head -n 1 "$work/all.csv"; tail -n +2 "$work/all.csv" | tail -n 2000; } > "$work/newest.csv"
if cmp -s "$work/live.csv" "$work/newest.csv"; then
  echo "records in the recording: $records; the CSV at the end ($live records) equals its newest: yes"
else
  echo "records in the recording: $records; the CSV at the end ($live records) equals its newest: NO"
  ok=0
fi

# Memory: at a tenth of the reception, at its middle and at its end.
read -r first_kib start_kib middle_kib end_kib < <(awk -v T="$receive_seconds" '
  { t[NR] = $1; r[NR] = $2; h[NR] = $3 }
  END {
    for (i = 1; i <= NR; ++i) { if (!s && t[i] >= T / 10) s = i; if (!m && t[i] >= T / 2) m = i }
    if (!s) s = 1; if (!m) m = s
    printf "%s/%s %s/%s %s/%s %s/%s\n", r[1], h[1], r[s], h[s], r[m], h[m], r[NR], h[NR]
  }' "$work/memory.txt")
echo "qb2decode's memory, VmRSS/VmHWM KiB: first sample $first_kib, at a tenth $start_kib, at the middle $middle_kib," \
  "at the end $end_kib ($(wc -l < "$work/memory.txt") samples)"
growth=$((${end_kib%/*} - ${start_kib%/*}))
echo "resident memory growth from a tenth to the end: $growth KiB (at most $max_growth)"
((growth <= max_growth)) || ok=0
echo "reception: ${receive_seconds} s; wall time with the log's making: $(seconds_since "$started") s"
((ok)) || fail "see above"
echo "soak passed"
