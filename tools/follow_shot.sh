#!/usr/bin/env bash
# A screenshot of the window following a station's folder under Xvfb, for a
# look by eye (not part of ./test).   tools/follow_shot.sh BUILD_DIR OUTPUT_PNG
set -euo pipefail
build=$1
out=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$(dirname "$out")"
unset QT_QPA_PLATFORM
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/follow_shot" "$out" "$root/examples/sample_pass.kss"
