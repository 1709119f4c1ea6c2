#!/usr/bin/env bash
# zumar-server, `zumar-probe host` and `zumar-probe view` on one X display: the viewer's saved
# picture must equal a screenshot of the display, the first Frame must carry every tile, and an
# input line from the viewer must move the host's pointer. Also: malformed input files are
# refused before connecting. Usage: probe_screen_test.sh BUILD_DIR (DISPLAY set, e.g. by
# tests/with-xvfb).
set -euo pipefail
build=${1:?usage: probe_screen_test.sh BUILD_DIR}
server_bin="$build/src/server/zumar-server"
probe="$build/tools/probe/zumar-probe"
: "${DISPLAY:?needs an X display}"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.log "$work"/*.jsonl; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
}

# Polls a command until it succeeds, for at most $1 tenths of a second.
wait_for() {
    local tries=$1
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Malformed input files: refused with exit status 2 and the line named, nothing is connected.
while IFS='|' read -r script expected; do
    printf '%b' "$script" >"$work/bad.txt"
    set +e
    "$probe" view --server 127.0.0.1:1 --id 1 --password 1 --input "$work/bad.txt" \
        >"$work/bad.out" 2>"$work/bad.err"
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "input '$script': exit status $status, expected 2"
    grep -qF "$expected" "$work/bad.err" || fail "input '$script': $(cat "$work/bad.err")"
done <<'EOF'
jump 1 2|line 1: unknown step "jump"
# comment\nmove 0.5|line 2: move needs two numbers
button 0 sideways|line 1: button needs a number 0..255 and down or up
key Meta|line 1: unknown key "Meta"
sleep -5|line 1: sleep needs milliseconds
scroll 1 2|line 1: too many words
EOF

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server="127.0.0.1:$port"
"$server_bin" --listen "$server" >"$work/server.log" 2>&1 &
pids+=($!)

# The host holds an X connection for its whole run; the picture is drawn after it has started,
# because an X server with no client left resets the screen to black.
"$probe" host --server "$server" --id 987654321 --password 246810 >"$work/host.jsonl" \
    2>"$work/host.log" &
pids+=($!)
wait_for 100 grep -q '"event": "online"' "$work/host.jsonl" || fail "host never came online"
grep -q '"id": "987654321", "password": "246810"' "$work/host.jsonl" ||
    fail "host did not print the identity it was given"

# A pattern whose period (37 x 23) does not divide the 64-pixel tiles, so every tile differs
# from its neighbours and a misplaced tile shows.
convert -size 37x23 xc:white -fill black -draw 'line 0,0 36,22' -draw 'circle 10,10 14,14' \
    "$work/pattern.xbm"
xsetroot -bitmap "$work/pattern.xbm" -fg '#e04020' -bg '#2040f0'

printf 'sleep 100\nmove 0.25 0.75\nsleep 200\n' >"$work/input.txt"
# The host may still be registering when "online" is printed: a refused request is retried.
viewed=0
for _ in $(seq 1 20); do
    if "$probe" view --server "$server" --id 987654321 --password 246810 --seconds 2 \
        --save "$work/view.ppm" --input "$work/input.txt" >"$work/view.jsonl" 2>"$work/view.log"
    then
        viewed=1
        break
    fi
    sleep 0.2
done
[ "$viewed" -eq 1 ] || fail "the viewer never got a session"

grep -q '"event": "hello".*"w": 1920, "h": 1080, "control": true' "$work/view.jsonl" ||
    fail "no Hello for 1920x1080 with control"
# 1920 x 1080 is 30 x 17 tiles; the first Frame carries all of them.
first_tiles=$(grep -m 1 '"event": "frame"' "$work/view.jsonl" | sed -E 's/.*"tiles": ([0-9]+).*/\1/')
[ "$first_tiles" = 510 ] || fail "first Frame had $first_tiles tiles, expected 510"

import -window root "$work/shot.ppm"
differing=$(compare -metric AE "$work/view.ppm" "$work/shot.ppm" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "the viewer's picture differs from the screen in $differing pixels"
# A blank picture would also equal a blank screen: make sure the pattern is there.
colours=$(convert "$work/view.ppm" -format '%k' info:)
[ "$colours" = 2 ] || fail "the saved picture has $colours colours, expected the 2 of the pattern"

eval "$(xdotool getmouselocation --shell)"
[ "$X" = 480 ] && [ "$Y" = 810 ] || fail "pointer at $X,$Y, expected 480,810"

echo "probe end-to-end: picture identical, 510 tiles first, pointer moved"
