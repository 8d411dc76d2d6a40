#!/usr/bin/env bash
# A screenshot of the window receiving from a stand-in TNC under Xvfb, for a
# look by eye (not part of ./test).   tools/receive_shot.sh BUILD_DIR OUTPUT_PNG
set -euo pipefail
build=$1
out=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$(dirname "$out")"
unset QT_QPA_PLATFORM
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/receive_shot" "$out" "$root/examples/sample_pass.kss"
