#!/usr/bin/env bash
# Two zumar windows on two X displays, driven from outside like a person would: a host on display
# A (the one this test runs under) and a viewer on display B (a second Xvfb started here), both
# against a zumar-server of this test, each with its own storage folder. The viewer types the
# host's ID (from its "device-id.txt") and password (copied with the "⧉" button through display
# A's clipboard), the host accepts, and the test checks on screenshots and with xdotool that the
# viewer shows the host's screen, drives its pointer and keyboard, and returns home on
# "Завершить". Then a wrong password and a declined request must show their errors.
#
# Widgets are found through the state file each window writes when ZUMAR_DEBUG_STATE_FILE is set
# (rectangles in window points; without a window manager the windows open at 0,0, so window
# points are screen pixels). Usage: app_two_instances_test.sh BUILD_DIR (DISPLAY set).
set -euo pipefail
build=${1:?usage: app_two_instances_test.sh BUILD_DIR}
zumar="$build/src/app/zumar"
server_bin="$build/src/server/zumar-server"
: "${DISPLAY:?needs an X display}"
display_a=$DISPLAY

work=$(mktemp -d)
source "$(dirname "$0")/app_lib.sh"
trap app_cleanup EXIT

# ---- the second display, the server, the two windows

start_xvfb b display_b
start_server

# The host's screen, beside where its own window opens: a window filled with a colour found
# nowhere in the interface, and a window that logs the key presses it receives.
TEST_COLOUR="200,30,200"
convert -size 400x300 'xc:#c81ec8' "$work/colour.png"
DISPLAY=$display_a display -geometry +1400+100 "$work/colour.png" &
pids+=($!)
DISPLAY=$display_a xev -geometry 300x200+1500+800 -event keyboard >"$work/xev.log" 2>&1 &
pids+=($!)

start_zumar host "$display_a"
start_zumar viewer "$display_b"

# ---- the host is registered; its ID and password

wait_for 300 has_value host status "на связи" || fail "host never showed 'на связи'"
wait_for 100 test -s "$work/viewer.state" || fail "the viewer wrote no state"
host_id=$(tr -d '[:space:]' <"$work/host/RemoteDesktop/device-id.txt")
[[ "$host_id" =~ ^[1-9][0-9]{8}$ ]] || fail "host ID '$host_id' is not nine digits"

click "$display_a" host home.copy_password
password=$(DISPLAY=$display_a xclip -o -selection clipboard 2>/dev/null || true)
[[ "$password" =~ ^[0-9]{6}$ ]] || fail "clipboard after '⧉' holds '$password', not a password"

# ---- a wrong password: the server's refusal, in red, on the viewer's home page

wrong=$(printf '%06d' $(((10#$password + 1) % 1000000)))
type_into "$display_b" viewer home.partner_id "$host_id"
type_into "$display_b" viewer home.partner_password "$wrong"
click "$display_b" viewer home.connect
wait_for 200 has_value viewer status_text "Не удалось подключиться: Неверный пароль" ||
    fail "wrong password: status is '$(value viewer status_text)'"
sleep 0.5
screenshot "$display_b" "$work/wrong_password.png"
red=$(count_colour "$work/wrong_password.png" "$(value viewer home.status)" "229,72,77")
[ "$red" -gt 20 ] || fail "the refusal is not drawn in the danger colour ($red pixels)"

# ---- the host declines

type_into "$display_b" viewer home.partner_password "$password"
click "$display_b" viewer home.connect
wait_for 200 has_value host dialog incoming || fail "the host showed no approval dialog"
click "$display_a" host dialog.decline
wait_for 200 has_value viewer status_text "Не удалось подключиться: failed to fill whole buffer" ||
    fail "declined: status is '$(value viewer status_text)'"
wait_for 300 has_value host status "на связи" || fail "host did not register again"

# ---- the host accepts: the session

click "$display_b" viewer home.connect
wait_for 200 has_value host dialog incoming || fail "the host showed no approval dialog"
click "$display_a" host dialog.accept
wait_for 200 has_value viewer screen session || fail "the viewer never showed the session"
has_value viewer session.title "Сессия · $host_id" ||
    fail "toolbar title is '$(value viewer session.title)'"
wait_for 100 has_value host status "идёт сессия" || fail "host does not show 'идёт сессия'"

# Maps a point of the host's 1920x1080 screen into the viewer's picture.
image=($(value viewer session.image))
[ "${#image[@]}" -eq 4 ] || fail "no picture rectangle"
to_viewer() {  # x y
    echo "$((image[0] + $1 * (image[2] - image[0]) / 1920))" \
        "$((image[1] + $2 * (image[3] - image[1]) / 1080))"
}

# The colour of the host's root window appears where the host's screen has it.
seen_colour() {
    screenshot "$display_b" "$work/session.png"
    [ "$(pixel "$work/session.png" $(to_viewer 1600 250))" = "$TEST_COLOUR" ]
}
wait_for 200 seen_colour ||
    fail "viewer shows $(pixel "$work/session.png" $(to_viewer 1600 250)) where the host has $TEST_COLOUR"

# The pointer over the picture moves the host's pointer to the same place on its screen.
DISPLAY=$display_b xdotool mousemove $(to_viewer 1400 300)
host_pointer_near() {  # x y
    eval "$(DISPLAY=$display_a xdotool getmouselocation --shell)"
    [ $((X - $1)) -le 4 ] && [ $((X - $1)) -ge -4 ] && [ $((Y - $2)) -le 4 ] && [ $((Y - $2)) -ge -4 ]
}
wait_for 50 host_pointer_near 1400 300 ||
    fail "host pointer at $(DISPLAY=$display_a xdotool getmouselocation), expected near 1400,300"

# Typed text and a special key reach the focused window on the host (the key logger). The
# host's own window took the keyboard focus when it opened; hand it to the key logger as a
# person would by clicking there.
xev_window=$(DISPLAY=$display_a timeout 20 xdotool search --sync --name '^Event Tester$' |
    head -n 1) || true
[ -n "$xev_window" ] || fail "the key logger has no window"
DISPLAY=$display_a xdotool windowfocus --sync "$xev_window"
DISPLAY=$display_b xdotool mousemove $(to_viewer 1650 900)
wait_for 50 host_pointer_near 1650 900 || fail "host pointer did not reach the key logger"
sleep 0.3
DISPLAY=$display_b xdotool type --delay 60 "zu"
DISPLAY=$display_b xdotool key Return
typed() {
    grep -q 'keysym 0x7a, z)' "$work/xev.log" && grep -q 'keysym 0x75, u)' "$work/xev.log" &&
        grep -q 'Return)' "$work/xev.log"
}
wait_for 100 typed || fail "the key logger on the host did not get z, u and Return"

# ---- "Завершить": both sides back to where they were

click "$display_b" viewer session.end
wait_for 100 has_value viewer screen main || fail "the viewer did not return to the main screen"
has_value viewer page home || fail "the viewer returned to page '$(value viewer page)'"
[ -z "$(value viewer status_text)" ] || fail "status after ending: '$(value viewer status_text)'"
wait_for 300 has_value host status "на связи" || fail "host indicator did not return to 'на связи'"

echo "PASS app_two_instances"
