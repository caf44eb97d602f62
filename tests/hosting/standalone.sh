#!/usr/bin/env bash
# Starts the velmora Standalone app on the current X display (a bare Xvfb in the tests: no window
# manager, no audio device), waits for its window to be mapped, takes a screenshot, asks the
# window to close as a window manager's close button does, and checks that the app exits cleanly
# on its own. The display must keep its atoms between clients (Xvfb -noreset).
#
# With the three tools that make the demo, the app first gets the demo loop restored: the loop is
# rendered, its first kick extracted with the state saved, and that state put into the app's
# settings in $HOME; the picture is then taken once the window has stopped changing, so that it
# shows the finished extraction. Without them the app starts with no settings at all.
#
# Usage: standalone.sh <velmora Standalone binary> <screenshot.png> <velmora-window-close>
#            [<velmora-demo-loop> <velmora-extract> <velmora-app-settings>]
set -uo pipefail

app="$1"
shot="$2"
closer="$3"
demo_tools=("${@:4}")
log="${shot%.png}.log"
mkdir -p "$(dirname "$shot")"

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
settings="$HOME/.config/velmora.settings"
rm -f "$settings"
if [ ${#demo_tools[@]} -eq 3 ]; then
    demo="$(dirname "$shot")/demo"
    mkdir -p "$demo"
    "${demo_tools[0]}" "$demo/demo-loop.wav" >/dev/null || fail "the demo loop was not rendered"
    "${demo_tools[1]}" "$demo/demo-loop.wav" -o "$demo/demo-loop-kick.wav" --save-state "$demo/demo-loop.state" \
        >/dev/null || fail "the demo loop's first kick was not extracted"
    "${demo_tools[2]}" "$demo/demo-loop.state" "$settings" >/dev/null || fail "the app's settings were not written"
    echo "the app restores the demo loop, markers 0 .. 150 ms"
fi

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

# The picture is taken once two captures half a second apart are the same, after at least two
# seconds: the editor has painted its first frame and, with the demo restored, the extraction's
# result (the app shows no other sign of it). A window that keeps changing is taken after 30 s.
previous=""
still=0
for step in $(seq 1 60); do
    sleep 0.5
    current=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum) || fail "screenshot failed"
    if [ "$current" = "$previous" ] && [ "$step" -ge 4 ]; then
        still=1
        break
    fi
    previous="$current"
done
echo "window still after $(( ($(date +%s%N) - start) / 1000000 )) ms (settled: $still)"
import -window "$window" "$shot" || fail "screenshot failed"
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

# The app saves its plug-in's state as it closes: it must still name the demo loop and hold a kick,
# which the plug-in records only once an extraction has finished.
if [ ${#demo_tools[@]} -eq 3 ]; then
    saved=$("${demo_tools[2]}" --show "$settings") || fail "the app left no state in its settings"
    grep -qF "<INPUTFILEPATH value=\"$demo/demo-loop.wav\"/>" <<<"$saved" \
        || fail "the app's state does not name the demo loop: $saved"
    grep -qF '<KICKEXTRACTED value="1"/>' <<<"$saved" || fail "the app closed without an extracted kick: $saved"
    echo "the app had the demo loop loaded and its kick extracted"
fi
echo "1 passed, 0 failed"
