#!/usr/bin/env bash
# The zumar window under Xvfb, driven from outside with xdotool and checked through screenshots
# and the state file the window writes when ZUMAR_DEBUG_STATE_FILE is set:
#   - start-up failure: no MIT-SHM means no screen capture: the message on stderr and exit 1;
#   - without a server: status "подключение…", the idle dot colour, panel fills, the brand;
#   - with a server: status "на связи", the success dot colour;
#   - navigation clicks, including a click on the selected item;
#   - an incoming viewer (zumar-probe view): the dialog appears; "Принять" gives the probe its
#     Hello and the indicator "идёт сессия"; "Отклонить" makes the probe's connect fail;
#   - the idle window's CPU use.
# Usage: window_test.sh <build dir>, run under its own Xvfb (tests/with-xvfb sets DISPLAY).
set -euo pipefail

build=$(cd "$1" && pwd)
zumar="$build/src/app/zumar"
server="$build/src/server/zumar-server"
probe="$build/tools/probe/zumar-probe"
for program in "$zumar" "$server" "$probe"; do
    [ -x "$program" ] || { echo "missing $program (build it first)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/state" ] && { echo "--- state file"; cat "$work/state"; }
    [ -s "$work/zumar.err" ] && { echo "--- zumar stderr"; cat "$work/zumar.err"; }
    exit 1
}
pass() { echo "ok: $*"; }

free_port() {
    /usr/bin/python3 -c \
        'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The value of one entry of the state file (empty when absent).
state() { { grep -P "^\Q$1\E\t" "$work/state" 2>/dev/null || true; } | head -n 1 | cut -f2-; }

# Waits up to $3 seconds (default 15) for entry $1 to read $2.
wait_state() {
    local deadline=$((SECONDS + ${3:-15}))
    while [ "$(state "$1")" != "$2" ]; do
        [ $SECONDS -lt $deadline ] || fail "state $1 is '$(state "$1")', expected '$2'"
        sleep 0.1
    done
}

# Waits until entry $1 is present.
wait_present() {
    local deadline=$((SECONDS + ${2:-15}))
    while [ -z "$(state "$1")" ]; do
        [ $SECONDS -lt $deadline ] || fail "state has no $1"
        sleep 0.1
    done
}

# Waits until entry $1 is gone.
wait_absent() {
    local deadline=$((SECONDS + ${2:-15}))
    while [ -n "$(state "$1")" ]; do
        [ $SECONDS -lt $deadline ] || fail "state still has $1"
        sleep 0.1
    done
}

# Centre of the marked widget $1, as "x y" (the window sits at 0,0 without a window manager).
centre() {
    local r
    r=($(state "$1"))
    [ ${#r[@]} -eq 4 ] || fail "no rectangle for $1"
    echo $(((r[0] + r[2]) / 2)) $(((r[1] + r[3]) / 2))
}

click() {
    local xy
    xy=($(centre "$1"))
    xdotool mousemove "${xy[0]}" "${xy[1]}"
    sleep 0.2
    xdotool click 1
    sleep 0.3
    # Away from every widget, so hover effects do not disturb later pixel checks.
    xdotool mousemove 1500 1000
}

shot() { import -window root "$work/shot.png"; }

# Colour of pixel ($1, $2) of the last screenshot as RRGGBB.
pixel() { convert "$work/shot.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }

# True when colour $5 appears inside the rectangle x y w h of the last screenshot.
has_colour() {
    local colours
    colours=$(convert "$work/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -unique-colors \
        -depth 8 txt:-)
    grep -qi "#$5" <<<"$colours"
}

expect_pixel() {
    local got
    got=$(pixel "$1" "$2")
    [ "${got^^}" = "${3^^}" ] || fail "$4: pixel ($1,$2) is #$got, expected #$3"
}

# Starts zumar with its own storage folder; $1 is the server address for ZUMAR_SERVER.
start_zumar() {
    rm -f "$work/state"
    APPDATA="$work/appdata" ZUMAR_SERVER="$1" ZUMAR_DEBUG_STATE_FILE="$work/state" \
        "$zumar" 2>"$work/zumar.err" &
    zumar_pid=$!
    pids+=("$zumar_pid")
    wait_state screen main 60
}

stop_zumar() {
    kill "$zumar_pid" 2>/dev/null || true
    wait "$zumar_pid" 2>/dev/null || true
}

# The status dot's colour: the most common non-background colour inside its glyph box.
dot_colour() {
    local r
    r=($(state status.dot))
    local histogram
    histogram=$(convert "$work/shot.png" -crop "$((r[2] - r[0]))x$((r[3] - r[1]))+${r[0]}+${r[1]}" \
        +repage -depth 8 -format %c histogram:info:-)
    sort -rn <<<"$histogram" | grep -vi '#F4F2ED' | grep -o '#[0-9A-Fa-f]\{6\}' \
        | awk 'NR == 1' | tr -d '#'
}

# ---- start-up failure: an X server without MIT-SHM cannot be captured ----
exec 4>"$work/noshm.display"
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp -extension MIT-SHM >/dev/null 2>&1 &
pids+=($!)
exec 4>&-
for _ in $(seq 1 100); do [ -s "$work/noshm.display" ] && break; sleep 0.05; done
set +e
DISPLAY=":$(head -n 1 "$work/noshm.display")" APPDATA="$work/appdata" \
    timeout 60 "$zumar" 2>"$work/noshm.err"
code=$?
set -e
[ $code -eq 1 ] || fail "zumar without MIT-SHM exited with $code, expected 1"
grep -q '^не удалось запустить захват экрана: .' "$work/noshm.err" \
    || fail "capture failure message: $(cat "$work/noshm.err")"
pass "capture failure: exit 1 with \"$(head -n 1 "$work/noshm.err")\""

# ---- no server: "подключение…" ----
port=$(free_port)
start_zumar "127.0.0.1:$port"
wait_state status "подключение…"
xdotool mousemove 1500 1000
sleep 0.5
shot
[ "$(dot_colour)" = "9AA1AD" ] || fail "idle dot colour is #$(dot_colour)"
expect_pixel 100 400 F4F2ED "sidebar fill"
expect_pixel 183 400 BEBEBE "separator right of the sidebar"
expect_pixel 1100 720 FAF9F6 "content fill"
brand=($(state brand))
has_colour "${brand[0]}" "${brand[1]}" $((brand[2] - brand[0])) $((brand[3] - brand[1])) E8920C \
    || fail "no accent logo mark in the brand row"
has_colour "${brand[0]}" "${brand[1]}" $((brand[2] - brand[0])) $((brand[3] - brand[1])) 15171C \
    || fail "no text-coloured product word in the brand row"
home=($(state nav.home))
[ $((home[2] - home[0])) -eq 156 ] || fail "nav item width $((home[2] - home[0])), expected 156"
[ $((home[3] - home[1])) -eq 38 ] || fail "nav item height $((home[3] - home[1])), expected 38"
expect_pixel $((home[0] + 20)) $((home[1] + 5)) FBEBCD "selected nav item fill"
pass "without a server: подключение…, idle dot, fills, brand, nav geometry"
stop_zumar

# ---- with a server: "на связи" ----
port=$(free_port)
"$server" --listen "127.0.0.1:$port" 2>"$work/server.log" &
pids+=($!)
start_zumar "127.0.0.1:$port"
wait_state status "на связи"
xdotool mousemove 1500 1000
sleep 0.5
shot
[ "$(dot_colour)" = "0FA968" ] || fail "online dot colour is #$(dot_colour)"
pass "with a server: на связи, success dot"

# ---- navigation ----
for step in "nav.devices devices" "nav.devices devices" "nav.settings settings" "nav.home home"; do
    set -- $step
    click "$1"
    wait_state page "$2" 5
    shot
    r=($(state "$1"))
    expect_pixel $((r[0] + 5)) $((r[1] + 5)) FBEBCD "$1 selected after its click"
done
r=($(state nav.devices))
expect_pixel $((r[0] + 5)) $((r[1] + 5)) F4F2ED "nav.devices unselected again"
pass "navigation: devices, devices again, settings, home"

# ---- incoming viewer: accept ----
id=$(cat "$work/appdata/RemoteDesktop/device-id.txt")
click home.copy_password
password=$(xclip -o -selection clipboard)
[[ "$password" =~ ^[0-9]{6}$ ]] || fail "password from the clipboard: '$password'"

# Starts a viewer (zumar-probe view) writing to $1 and waits for the dialog. The listener
# registers again a moment after its previous round, so a viewer that came too early (the server
# does not know the ID yet) is started again.
start_viewer() {
    local attempt
    for attempt in 1 2 3 4 5 6; do
        "$probe" view --server "127.0.0.1:$port" --id "$id" --password "$password" --seconds 2 \
            >"$1" 2>&1 &
        probe_pid=$!
        pids+=("$probe_pid")
        local deadline=$((SECONDS + 10))
        while [ $SECONDS -lt $deadline ]; do
            [ "$(state dialog)" = incoming ] && return 0
            kill -0 "$probe_pid" 2>/dev/null || break
            sleep 0.1
        done
        wait "$probe_pid" 2>/dev/null || true
        sleep 0.5
    done
    fail "no approval dialog for the viewer: $(cat "$1")"
}

start_viewer "$work/probe1.out"
xdotool mousemove 1500 1000
sleep 0.3
shot
accept=($(state dialog.accept))
has_colour "${accept[0]}" "${accept[1]}" $((accept[2] - accept[0])) $((accept[3] - accept[1])) \
    E8920C || fail "\"Принять\" is not accent-filled"
click dialog.accept
wait_state status "идёт сессия" 10
wait_absent dialog 5
wait "$probe_pid" || fail "probe after accept: $(cat "$work/probe1.out")"
grep -q '"event": *"hello"' "$work/probe1.out" || fail "no Hello: $(cat "$work/probe1.out")"
wait_state status "на связи" 15
pass "accept: Hello reached the viewer, идёт сессия, then на связи again"

# ---- incoming viewer: decline ----
start_viewer "$work/probe2.out"
click dialog.decline
wait_absent dialog 5
set +e
wait "$probe_pid"
code=$?
set -e
[ $code -ne 0 ] || fail "probe after decline succeeded: $(cat "$work/probe2.out")"
grep -q 'failed to fill whole buffer' "$work/probe2.out" \
    || fail "decline reason: $(cat "$work/probe2.out")"
[ "$(state status)" = "на связи" ] || fail "status after decline: $(state status)"
pass "decline: the viewer's connect failed with \"failed to fill whole buffer\""

# ---- idle CPU ----
xdotool mousemove 1500 1000
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$zumar_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
start=$(date +%s.%N)
sleep 5
t1=$(ticks)
end=$(date +%s.%N)
percent=$(/usr/bin/python3 -c "print(round(100 * ($t1 - $t0) / $hz / ($end - $start), 1))")
echo "idle CPU of the window: $percent % of one core over 5 s"
/usr/bin/python3 -c "import sys; sys.exit(0 if $percent <= 10 else 1)" \
    || fail "idle window uses $percent % of a core"
pass "idle CPU $percent % <= 10 %"
echo "all window checks passed"
