# Sourced by the xdotool tests: a private X server, the real executable on a
# SQLite file in a temporary folder, and clean-up of both by process id.
#
#   . xvfb_app.sh <name>          name of the failure screenshot
#   xvfb_app_start <executable> [database file]
# Afterwards: $work (the temporary folder), $display, $window and the
# window's geometry ($WIDTH, $HEIGHT); fail <message> ends the test with 1;
# xvfb_app_ended waits for the program to end and puts its exit code in $code.
# xvfb_start alone starts only the X server (DISPLAY set); a test that
# starts the program itself puts its process id in $app_pid for clean-up.
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 are missing.

xvfb_app_name=$1
for tool in Xvfb xdotool import sqlite3 python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done
mkdir -p "$shots"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    import -display ":$display" -window root "$shots/${xvfb_app_name}_failed.png" 2>/dev/null
    [ -f "$work/app.log" ] && sed -n 1,40p "$work/app.log"
    exit 1
}

xvfb_start() {
    # Xvfb takes a display number nobody uses and writes it out, so tests
    # that run side by side never share a server.
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=""
    for _ in $(seq 1 100); do
        display=$(tr -dc '0-9' <"$work/display" 2>/dev/null)
        [ -n "$display" ] && break
        sleep 0.1
    done
    [ -n "$display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    export DISPLAY=":$display"
    for _ in $(seq 1 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
}

xvfb_app_start() {
    local exe=$1 database=${2:-}
    xvfb_start
    export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb
    "$exe" ${database:+"$database"} >"$work/app.log" 2>&1 &
    app_pid=$!

    window=$(xdotool search --sync --onlyvisible --name '^Dorvane$' 2>/dev/null | head -1)
    [ -n "$window" ] || fail "the main window did not appear"
    # No window manager: give the window the keyboard ourselves.
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
}

xvfb_app_ended() {
    for _ in $(seq 1 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
    wait "$app_pid"
    code=$?
    app_pid=""
}
