#!/usr/bin/env bash
# Checks the built LV2 bundle with lilv's own tools, the way LV2 hosts discover plug-ins: with
# LV2_PATH naming only the build's LV2 folder, lv2ls must list exactly one plug-in, and lv2info
# (with the LV2 vocabulary bundles of lv2-dev beside it, which name the plug-in classes) must
# describe it as the instrument "velmora" by "ostrane" (e-mail as a mailto: URI), with no audio
# input, two audio outputs and an event input; the bundle's data must give version 0.4.1 and MIDI on that input.
#
# Usage: lv2-bundle.sh <velmora.lv2>
set -uo pipefail

bundle="$1"
folder="$(cd "$(dirname "$bundle")" && pwd)"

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

mapfile -t uris < <(LV2_PATH="$folder" lv2ls)
check "lv2ls lists one plug-in in $folder (${uris[*]:-none})" test "${#uris[@]}" -eq 1
[ "${#uris[@]}" -ge 1 ] || finish
uri="${uris[0]}"

info=$(LV2_PATH="$folder:/usr/lib/lv2" lv2info "$uri")
echo "$info" | sed 's/^/    /'

field() {
    echo "$info" | sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" | head -n 1
}
check "name is velmora ($(field Name))" test "$(field Name)" = "velmora"
check "class is Instrument Plugin ($(field Class))" test "$(field Class)" = "Instrument Plugin"
check "author is ostrane ($(field Author))" test "$(field Author)" = "ostrane"
# A bare address would be a relative URI, which lilv resolves to a file inside the bundle.
check "the author's e-mail is a mailto: URI ($(field 'Author Email'))" \
    test "$(field 'Author Email')" = "mailto:plugins@ostrane.example"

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
atom_in=$(count_ports "atom#AtomPort" "lv2core#InputPort")
check "no audio input port ($audio_in)" test "$audio_in" -eq 0
check "two audio output ports ($audio_out)" test "$audio_out" -eq 2
check "one event input port ($atom_in)" test "$atom_in" -eq 1

# lv2info shows neither the version nor what an event port carries; the bundle's data does. Its
# ports are blank nodes separated by "] , [".
data=$(cat "$bundle"/*.ttl)
midi_in=$(awk 'BEGIN { RS = "\\] , \\[" } /lv2:InputPort/ && /atom:AtomPort/ && /midi:MidiEvent/ { n++ } END { print n + 0 }' \
    "$bundle"/*.ttl)
check "the event input takes MIDI ($midi_in)" test "$midi_in" -eq 1
check "version 0.4.1 in the bundle's data" bash -c '
    grep -q "doap:revision \"0.4.1\"" <<<"$1" && grep -q "lv2:minorVersion 4 ;" <<<"$1" \
        && grep -q "lv2:microVersion 1 ;" <<<"$1"' _ "$data"

finish
