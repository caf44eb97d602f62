#!/usr/bin/env bash
# Starts the velmora Standalone app on the current X display (a bare Xvfb in the tests: no window
# manager, no audio device), waits for its window to be mapped, takes a screenshot, asks the
# window to close as a window manager's close button does, and checks that the app exits cleanly
# on its own. The display must keep its atoms between clients (Xvfb -noreset).
#
# Usage: standalone.sh <velmora Standalone binary> <screenshot.png> <velmora-window-close>
set -uo pipefail

app="$1"
shot="$2"
closer="$3"
log="${shot%.png}.log"

fail() {
    echo "FAIL: $*"
    echo "--- app output ---"
    cat "$log" 2>/dev/null
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
    fi
    exit 1
}

# The first mapped top-level window titled "velmora".
find_window() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"velmora"/ { print $1 }'); do
        if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

rm -f "$shot"
"$closer" --intern || fail "cannot reach the X display"
start=$(date +%s%N)
"$app" >"$log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        fail "the app exited with status $? before showing its window"
    fi
    if window=$(find_window); then
        break
    fi
    sleep 0.1
done
[ -n "$window" ] || fail "no mapped window titled velmora within 60 s"
echo "window $window mapped after $(( ($(date +%s%N) - start) / 1000000 )) ms"
xwininfo -id "$window" | grep -E "Width|Height"

# Give the editor a moment to paint its first frame before the picture is taken.
sleep 2
import -window root "$shot" || fail "screenshot failed"
deviation=$(identify -format '%[fx:standard_deviation]' "$shot") || fail "cannot read the screenshot"
echo "screenshot $shot, grey-level deviation $deviation"
awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }' || fail "the screen is one flat colour: nothing was drawn"

"$closer" "$window" || fail "could not send the close request"
for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    fail "the app was still running 20 s after its window was asked to close"
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the app exited with status $status"
echo "the app closed cleanly after its window was asked to close"
echo "1 passed, 0 failed"
