#!/usr/bin/env bash
# Runs a command on the current X display (a bare Xvfb in the tests) as on a desktop: first the
# atoms a window manager would have created are made, so that the framework's windows, and the
# plug-in windows embedded in them, find them; the display must keep them (Xvfb -noreset).
#
# Usage: desktop.sh <velmora-window-close> <command> [arguments...]
set -euo pipefail

closer="$1"
shift
"$closer" --intern || { echo "FAIL: cannot reach the X display"; exit 1; }
exec "$@"
