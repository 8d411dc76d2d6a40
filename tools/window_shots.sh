#!/usr/bin/env bash
# Screenshots of the window under Xvfb for a look by eye (not part of ./test).
#   tools/window_shots.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$1
out=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$out"
unset QT_QPA_PLATFORM
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/window_shots" "$out" "$root/examples/sample_pass.kss"
