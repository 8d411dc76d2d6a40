#!/usr/bin/env bash
# Whole-process ratios, each from alternating pairs (medians, and the spread
# of the pairs' own ratios), each with the most it should be:
#   - qb2decode --csv on a log of 2001 telemetry blocks against a bare
#     FEND-scan process on the same file;
#   - qb2view --chart of that log against qb2decode --csv of it (when the
#     build has qb2view), and the chart's floor, Qt started on the offscreen
#     platform with nothing drawn, against the same;
#   - qb2decode --all-records --csv, and --json, against the default run plus
#     a durable write (fsync, rename) of a file of the same size;
#   - live reception, qb2decode --tnc --record --csv of LIVE_FRAMES (500000)
#     frames of the busy-station mix from a C stand-in TNC on the loopback,
#     against a bare C receiver reading the same sender to its end, and
#     against qb2decode --csv of the file of the same bytes.
#   bench/process_ratio.sh BUILD_DIR [QB2DECODE]
# PAIRS=N (odd) takes N pairs instead of 9, for a steadier median on a busy
# machine. LOG=FILE measures on that log instead (e.g. the 256 MiB logs
# bench_load leaves in the temp folder). ONLY=floor|chart|all|live runs one of them.
set -euo pipefail
build=$(cd "$1" && pwd)
decode=${2:-$build/qb2decode}
view=$build/qb2view
work=$(mktemp -d)
sender_pid=''
trap '[[ -n $sender_pid ]] && kill "$sender_pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
pairs=${PAIRS:-9}
only=${ONLY:-}
# Microseconds of one run, read from bash's own clock (no extra process).
us() {
  local t0=${EPOCHREALTIME/./} t1
  "$@" > /dev/null
  t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(((${#@} + 1) / 2))p"; }
# "NAME: median X us against Y us; ratio R (pairs MIN-MAX); at most T"
# from two arrays of times taken in turn, and the ratio the program aims at.
report() {
  local name=$1 a b ratios=() i target=$4
  local -n as=$2 bs=$3
  for ((i = 0; i < ${#as[@]}; ++i)); do
    ratios+=("$(awk -v a="${as[i]}" -v b="${bs[i]}" 'BEGIN { printf "%.2f", a / b }')")
  done
  a=$(median "${as[@]}")
  b=$(median "${bs[@]}")
  printf '%s: median %s us against %s us; ratio %.2f (pairs %s-%s); at most %s\n' "$name" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)" "$target"
}
# The default run, then a durable write of $1 bytes: a new file flushed to
# the disk and renamed into place, as the exports are written (two small
# processes of their own: on a small log their start-up weighs, on the busy
# mix it does not).
default_and_write() {
  "$decode" --csv out.csv log.kss > /dev/null
  dd if=/dev/zero of=.floor.tmp bs=1M count="$1" iflag=count_bytes conv=fsync status=none
  mv .floor.tmp floor.out
}

if [[ $only != live ]]; then
  if [[ -n ${LOG:-} ]]; then
    ln -s "$(realpath "$LOG")" log.kss
  else
    # 2856 seconds of the sample pass generator hold 2001 accepted blocks.
    "$build/make_sample" log.kss 1 2856
  fi
  echo "log: $(stat -L -c %s log.kss) bytes"
  "$decode" --csv out.csv log.kss | grep -E '^(records|candidate lines)'
fi

if [[ -z $only || $only == floor ]]; then
  floor=() decode_us=()
  for ((i = 0; i < pairs; ++i)); do
    floor+=("$(us "$build/bench_fend_process" log.kss)")
    decode_us+=("$(us "$decode" --csv out.csv log.kss)")
  done
  # 3.5 on the small log, 1.8 on a big one (LOG=)
  report "qb2decode --csv / FEND-scan floor" decode_us floor "$([[ -n ${LOG:-} ]] && echo 1.8 || echo 3.5)"
fi

if [[ (-z $only || $only == chart) && -x $view ]]; then
  chart=() csv=()
  for ((i = 0; i < pairs; ++i)); do
    csv+=("$(us "$decode" --csv out.csv log.kss)")
    chart+=("$(us "$view" --chart chart.png log.kss)")
  done
  report "qb2view --chart / qb2decode --csv" chart csv 3
  # What no chart can go below: Qt started on the offscreen platform, nothing drawn.
  qt=() csv=()
  for ((i = 0; i < pairs; ++i)); do
    csv+=("$(us "$decode" --csv out.csv log.kss)")
    qt+=("$(us "$build/bench_qt_start" 2> /dev/null)")
  done
  report "Qt start on the offscreen platform (bench_qt_start) / qb2decode --csv" qt csv -
fi

if [[ -z $only || $only == all ]]; then
  for format in csv json; do
    "$decode" --all-records --"$format" "all.$format" log.kss > /dev/null
    size=$(stat -c %s "all.$format")
    all=() floor=()
    for ((i = 0; i < pairs; ++i)); do
      floor+=("$(us default_and_write "$size")")
      all+=("$(us "$decode" --all-records --"$format" "all.$format" log.kss)")
    done
    report "qb2decode --all-records --$format / (default run + durable write of $size bytes)" all floor 1.3
  done
fi

if [[ -z $only || $only == live ]]; then
  "$build/bench_soak_tnc" mix "${LIVE_FRAMES:-500000}" live.kss
  "$build/bench_tnc_sender" live.kss > sender.txt &
  sender_pid=$!
  for ((i = 0; i < 100; ++i)); do
    grep -q '^port ' sender.txt && break
    sleep 0.05
  done
  port=$(sed -n 's/^port //p' sender.txt)
  # Each live run records anew: the recording is removed between runs, untimed.
  live_run() {
    "$decode" --tnc "127.0.0.1:$port" --record rec.kss --csv live.csv 2> /dev/null
  }
  echo "live log: $(stat -c %s live.kss) bytes"
  bare=() live=() file=()
  for ((i = 0; i < pairs; ++i)); do
    bare+=("$(us "$build/bench_bare_receiver" "$port")")
    rm -f rec.kss
    live+=("$(us live_run)")
    file+=("$(us "$decode" --csv file.csv live.kss)")
  done
  report "qb2decode --tnc (recording, CSV) / bare receiver" live bare 3
  report "qb2decode --tnc (recording, CSV) / qb2decode --csv of the same bytes" live file 2
fi
