#!/usr/bin/env bash
# Starts the real qb2view under Xvfb, waits for its window, checks its title
# and size and keeps screenshots: empty at start, and with the sample pass
# loaded from the command line.   xvfb_smoke.sh QB2VIEW ARTIFACTS_DIR
set -euo pipefail
export QB2_BIN=$1
export QB2_OUT=$2
export QB2_SAMPLE="$(cd "$(dirname "$0")/../.." && pwd)/examples/sample_pass.kss"
export QB2_TITLE='ZE-2R, -2E, -2R, -2A Vadoziv Ozuzurede Zadaraz'
mkdir -p "$QB2_OUT"
unset QT_QPA_PLATFORM
# -noreset: the server must survive the first program's exit for the second.
export XDG_RUNTIME_DIR=$(mktemp -d)
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
set -euo pipefail
# Runs qb2view with the given arguments until its window, titled $QB2_TITLE
# and what follows it, is viewable, then saves a screenshot of it as
# $QB2_OUT/<name>.png and checks its geometry.
shoot() {
  local name=$1 title=$QB2_TITLE$2; shift 2
  local start=$(date +%s%N)
  "$QB2_BIN" "$@" & local pid=$!
  local info=""
  for _ in $(seq 1 500); do
    info=$(xwininfo -name "$title" 2>/dev/null || true)
    if grep -q "IsViewable" <<<"$info"; then break; fi
    sleep 0.01
  done
  local shown=$(( ($(date +%s%N) - start) / 1000000 ))
  if ! grep -q "IsViewable" <<<"$info"; then
    echo "FAIL: no window titled \"$title\" appeared"; kill $pid; exit 1
  fi
  sleep 1
  local id=$(awk "/Window id:/ {print \$4}" <<<"$info")
  import -window "$id" "$QB2_OUT/$name.png"
  local w=$(awk "/Width:/ {print \$2}" <<<"$info") h=$(awk "/Height:/ {print \$2}" <<<"$info")
  kill $pid; wait $pid 2>/dev/null || true
  echo "$name: window ${w}x${h} viewable ${shown} ms after start; screenshot $QB2_OUT/$name.png"
  if [ "$w" != 750 ] || [ "$h" -le 669 ] || [ "$h" -gt 720 ]; then
    echo "FAIL: expected 750 x (669 + menu bar), got ${w}x${h}"; exit 1
  fi
}
shoot qb2view-start ""
# The title names the file once it is loaded.
shoot qb2view-sample-pass " - sample_pass.kss" "$QB2_SAMPLE"
'
