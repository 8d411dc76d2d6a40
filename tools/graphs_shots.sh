#!/usr/bin/env bash
# Screenshots of the Telemetry Graphs window under Xvfb for a look by eye.
#   tools/graphs_shots.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$1
out=$2
mkdir -p "$out"
unset QT_QPA_PLATFORM
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
exec xvfb-run -a -s "-screen 0 1400x1000x24" "$build/graphs_shots" "$out"
