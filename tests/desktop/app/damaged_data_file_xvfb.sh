#!/usr/bin/env bash
# The real executable on a private X server with a connection list that is
# not valid JSON: a message window names the file and what is wrong, and
# asks. No (Enter) ends the program with the file byte for byte as it was;
# Yes renames it aside with its bytes kept and the main window opens.
# Screenshots of the question go next to the others.
#
#   damaged_data_file_xvfb.sh <dorvane executable> <screenshot folder>
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 are missing.
set -u
exe=$1
shots=$2
# shellcheck source=../support/xvfb_app.sh
. "$(dirname "$0")/../support/xvfb_app.sh" damaged_data_file
xvfb_start
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb LANG=C.UTF-8
data="$XDG_CONFIG_HOME/Dorvane"
mkdir -p "$data"
printf '[{"Name": "kept", "Kind": "Sqlite"}, {"Name": 5' >"$data/connections.json"
before=$(sha256sum <"$data/connections.json")

# Waits for the question and gives it the keyboard (no window manager).
question() {
    local w
    w=$(timeout 30 xdotool search --sync --onlyvisible --name '^Data file cannot be read$' 2>/dev/null | head -1)
    [ -n "$w" ] || fail "no message window"
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    sleep 0.5
}

# No: the program ends and the file is untouched.
"$exe" >"$work/app.log" 2>&1 &
app_pid=$!
question
[ "$(sha256sum <"$data/connections.json")" = "$before" ] || fail "the file changed before the answer"
import -window root "$shots/damaged_data_file_question.png" || fail "no screenshot"
xdotool key Return
xvfb_app_ended
[ "$code" = 1 ] || fail "No ended with $code"
[ "$(sha256sum <"$data/connections.json")" = "$before" ] || fail "No changed the file"
[ "$(ls "$data" | grep -c damaged)" = 0 ] || fail "No moved the file"

# Yes: the file is renamed aside with its bytes and the main window opens.
"$exe" >"$work/app.log" 2>&1 &
app_pid=$!
question
xdotool key shift+Tab space
main=$(timeout 30 xdotool search --sync --onlyvisible --name '^Dorvane$' 2>/dev/null | head -1)
[ -n "$main" ] || fail "Yes did not open the main window"
aside=$(ls "$data"/connections.json.damaged-* 2>/dev/null | head -1)
[ -n "$aside" ] && [ "$(sha256sum <"$aside")" = "$before" ] || fail "the bytes were not kept aside"
sleep 1
import -window root "$shots/damaged_data_file_started.png"
kill "$app_pid"
xvfb_app_ended
echo "ok: the damaged connection list was named, kept on No, and moved aside on Yes"
