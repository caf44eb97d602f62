#!/usr/bin/env bash
# Checks the built LV2 bundle with lilv's own tools, the way LV2 hosts discover plug-ins: with
# LV2_PATH naming only the build's LV2 folder, lv2ls must list exactly one plug-in, and lv2info
# must describe it as the instrument "velmora" by "ostrane", version 0.4.1, with no audio input,
# two audio outputs and a MIDI input.
#
# Usage: lv2-bundle.sh <velmora.lv2>
set -uo pipefail

bundle="$1"
export LV2_PATH
LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"

passed=0
failed=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "  ok    $what"
        passed=$((passed + 1))
    else
        echo "  FAIL  $what"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

mapfile -t uris < <(lv2ls)
check "lv2ls lists one plug-in in $LV2_PATH (${uris[*]:-none})" test "${#uris[@]}" -eq 1
[ "${#uris[@]}" -ge 1 ] || finish
uri="${uris[0]}"

info=$(lv2info "$uri")
echo "$info" | sed 's/^/    /'

field() {
    echo "$info" | sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" | head -n 1
}
check "name is velmora ($(field Name))" test "$(field Name)" = "velmora"
check "class is Instrument ($(field Class))" test "$(field Class)" = "Instrument"
check "author is ostrane ($(field Author))" test "$(field Author)" = "ostrane"

# One record per port: its type lines and what it supports, joined on one line.
ports=$(echo "$info" | awk '
    /^[[:space:]]*Port [0-9]+:/ { if (port != "") print port; port = $0; next }
    port != "" { port = port " " $0 }
    END { if (port != "") print port }')
count_ports() {
    echo "$ports" | grep "$1" | grep -c "$2"
}
audio_in=$(count_ports "lv2core#AudioPort" "lv2core#InputPort")
audio_out=$(count_ports "lv2core#AudioPort" "lv2core#OutputPort")
midi_in=$(echo "$ports" | grep "atom#AtomPort" | grep "lv2core#InputPort" | grep -c "midi#MidiEvent")
check "no audio input port ($audio_in)" test "$audio_in" -eq 0
check "two audio output ports ($audio_out)" test "$audio_out" -eq 2
check "one MIDI input port ($midi_in)" test "$midi_in" -eq 1

# lv2info shows no version; the bundle's data carries it as minor and micro version and as the
# release's revision.
data=$(cat "$bundle"/*.ttl)
check "version 0.4.1 in the bundle's data" bash -c '
    grep -q "doap:revision \"0.4.1\"" <<<"$1" && grep -q "lv2:minorVersion 4 ;" <<<"$1" \
        && grep -q "lv2:microVersion 1 ;" <<<"$1"' _ "$data"

finish
