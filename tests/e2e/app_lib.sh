# Shell helpers for driving zumar windows from outside (sourced by app_*_test.sh and
# scripts/screenshots). The caller sets `work` (a scratch folder), `zumar` and `server_bin`.
# Each window started here writes its state file (ZUMAR_DEBUG_STATE_FILE) to $work/NAME.state:
# one "name<TAB>value" line per entry, widget rectangles as "x0 y0 x1 y1" in window points.
# Without a window manager windows open at 0,0, so window points are screen pixels.

pids=()

# Stops everything started here; removes $work unless ZUMAR_E2E_KEEP is set.
app_cleanup() {
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    if [ -n "${ZUMAR_E2E_KEEP:-}" ]; then
        echo "kept $work"
    else
        rm -rf "$work"
    fi
}

fail() {
    echo "FAIL: $*" >&2
    local f
    for f in "$work"/*.log "$work"/*.state; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    exit 1
}

# Polls a command until it succeeds, for at most $1 tenths of a second.
wait_for() {
    local tries=$1
    shift
    local _
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts an Xvfb of its own (1920x1080, free display number) and puts its display name into the
# variable named by the second argument.
start_xvfb() {  # name variable
    exec 3>"$work/$1.display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb_$1.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    wait_for 100 test -s "$work/$1.display" || fail "Xvfb $1 did not start"
    printf -v "$2" ':%s' "$(head -n 1 "$work/$1.display")"
}

# Starts zumar-server on a free loopback port and sets `port`.
start_server() {
    "$server_bin" --listen 127.0.0.1:0 2>"$work/server.log" &
    pids+=($!)
    wait_for 100 grep -q 'listening on' "$work/server.log" || fail "zumar-server did not start"
    port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/server.log" | head -n 1 | sed 's/.*://')
    [ -n "$port" ] || fail "no port in the server log"
}

# Starts a zumar window with its own storage folder $work/NAME against the server.
declare -A window_pid=()
start_zumar() {  # name display
    mkdir -p "$work/$1"
    DISPLAY=$2 APPDATA="$work/$1" ZUMAR_SERVER="127.0.0.1:$port" \
        ZUMAR_DEBUG_STATE_FILE="$work/$1.state" "$zumar" >"$work/$1.log" 2>&1 &
    pids+=($!)
    window_pid[$1]=$!
}
# Fails at once when a window's process has ended: its state file would be stale.
check_alive() {  # who
    kill -0 "${window_pid[$1]}" 2>/dev/null || fail "$1 window exited"
}

# The value a window recorded under a key in its last frame, or nothing.
value() {  # who key
    [ -f "$work/$1.state" ] || return 0
    awk -F'\t' -v k="$2" '$1 == k { print $2 }' "$work/$1.state"
}
has_value() {  # who key expected
    check_alive "$1"
    [ "$(value "$1" "$2")" = "$3" ]
}
# The centre of a marked widget, as "x y".
centre() {  # who key
    local r
    r=$(value "$1" "$2")
    [ -n "$r" ] || fail "$1 shows no '$2'"
    set -- $r
    echo "$((($1 + $3) / 2)) $((($2 + $4) / 2))"
}
click() {  # display who key
    local xy
    check_alive "$2"
    xy=$(centre "$2" "$3")
    DISPLAY=$1 xdotool mousemove $xy
    sleep 0.3
    DISPLAY=$1 xdotool click 1
    sleep 0.3
}
# Replaces the text of a marked text field.
type_into() {  # display who key text
    click "$1" "$2" "$3"
    # Held across a few frames: the toolkit looks at which keys are down once per frame.
    DISPLAY=$1 xdotool keydown ctrl keydown a
    sleep 0.2
    DISPLAY=$1 xdotool keyup a keyup ctrl keydown BackSpace
    sleep 0.2
    DISPLAY=$1 xdotool keyup BackSpace
    # Slowly: xdotool types characters outside the keyboard map by remapping a spare key, which
    # loses characters when hurried.
    DISPLAY=$1 xdotool type --delay 120 "$4"
    sleep 0.3
}
screenshot() {  # display file
    DISPLAY=$1 import -window root "$2"
}
# The window's part of a screenshot (1120x740 at 0,0).
window_shot() {  # display file
    screenshot "$1" "$2.full.png"
    convert "$2.full.png" -crop 1120x740+0+0 +repage "$2"
    rm -f "$2.full.png"
}
# "r,g,b" of one pixel of an image.
pixel() {  # file x y
    convert "$1" -format \
        "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" \
        info:
}
# How many pixels of a rectangle of an image have exactly the colour "r,g,b".
count_colour() {  # file "x0 y0 x1 y1" r,g,b
    local r
    r=($2)
    convert "$1" -crop "$((r[2] - r[0]))x$((r[3] - r[1]))+${r[0]}+${r[1]}" +repage \
        -fill black +opaque "rgb($3)" -fill white -opaque "rgb($3)" -colorspace gray \
        -format '%[fx:int(mean*w*h+0.5)]' info:
}
