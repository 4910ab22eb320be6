#!/usr/bin/env bash
# The keyring's own prompts, answered as a user would: a private X server
# (Xvfb), a private session bus and gnome-keyring in a fresh HOME, driven
# with xdotool. Three sessions over one HOME:
#   1. no default keyring: saving a password brings up "Choose password for
#      new keyring"; answered, the password is stored and reads back;
#   2. the keyring locked (the daemon started again): the unlock prompt,
#      answered, lets the next password be stored;
#   3. locked again, the prompt cancelled: the save fails with a clear
#      message, after one question only, and the files stay as they were.
# Skipped (77) without Xvfb, xdotool, ImageMagick's import or the prompter.
# Usage: keyring_prompt_xdotool.sh <dorvane_secret_probe> <screenshot folder>
set -u
probe=$1
shots=$2
if [ "${3:-}" != --inner ]; then
  for tool in xvfb-run xdotool import dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  [ -x /usr/libexec/gcr-prompter ] || [ -x /usr/lib/gcr/gcr-prompter ] || command -v gcr-prompter >/dev/null ||
    { echo "skipped: gcr-prompter is not installed"; exit 77; }
  mkdir -p "$shots"
  home=$(mktemp -d "${TMPDIR:-/tmp}/dorvane-prompt.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  status=0
  env -i PATH=/usr/bin:/bin HOME="$home" xvfb-run -a -s "-screen 0 1024x768x24" \
    dbus-run-session -- bash "$0" "$probe" "$shots" --inner 2> >(grep -v -e dbus-daemon -e Gcr-WARNING -e '^$' >&2) ||
    status=$?
  exit $status
fi

export XDG_CONFIG_HOME=$HOME/config XDG_DATA_HOME=$HOME/data
passed=0
failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $1: $(cat out.txt 2>/dev/null)"; }
cd "$HOME" || exit 1

daemon=
start_daemon() {
  gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
  daemon=$!
  for _ in $(seq 1 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && return
    sleep 0.05
  done
}
stop_daemon() { kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; }
# The prompter's window, once it is on screen (empty after 10 s).
prompt_window() {
  for _ in $(seq 1 100); do
    local w
    w=$(xdotool search --onlyvisible --classname gcr-prompter 2>/dev/null | tail -1)
    if [ -n "$w" ]; then
      echo "$w"
      return
    fi
    sleep 0.1
  done
}
# answer <screenshot> <final key> <steps...>: waits for the prompt, fills it
# in, takes the picture, then presses the final key.
answer() {
  local shot=$1 final=$2
  shift 2
  local w
  w=$(prompt_window)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null
  sleep 0.3
  "$@"
  sleep 0.2
  import -window root "$shots/$shot"
  xdotool key "$final"
}
type_twice() { xdotool type --delay 20 kr-pass; xdotool key Tab; xdotool type --delay 20 kr-pass; }
type_once() { xdotool type --delay 20 kr-pass; }
nothing() { :; }
# save <id> <password>: the probe in the background, its answer in out.txt.
save() { printf '%s' "$2" | "$probe" save "$1" >out.txt 2>&1 & saver=$!; }

# 1. No default keyring: the create prompt.
start_daemon
save a1 Pw-one
answer keyring_prompt_create.png Return type_twice
wait $saver
rc=$?
if [ $rc -eq 0 ] && "$probe" read a1 | grep -qx 'password=Pw-one'; then ok; else fail "create (rc=$rc)"; fi
stop_daemon

# 2. Locked: the unlock prompt.
start_daemon
save a2 Pw-two
answer keyring_prompt_unlock.png Return type_once
wait $saver
rc=$?
if [ $rc -eq 0 ] && "$probe" read a2 | grep -qx 'password=Pw-two'; then ok; else fail "unlock (rc=$rc)"; fi
stop_daemon

# 3. Locked, the prompt cancelled: refused after one question, nothing written.
start_daemon
before=$(cat config/Dorvane/connections.json config/Dorvane/secrets.json | md5sum)
save a3 Pw-three
answer keyring_prompt_cancelled.png Escape nothing
wait $saver
rc=$?
again=$(prompt_window)
if [ $rc -eq 1 ] && grep -q 'keyring is locked' out.txt && grep -q 'cancelled' out.txt &&
   [ -z "$again" ] && [ "$(cat config/Dorvane/connections.json config/Dorvane/secrets.json | md5sum)" = "$before" ] &&
   ! grep -q Pw-three out.txt; then ok; else fail "cancel (rc=$rc, second prompt: ${again:-none})"; fi
stop_daemon

echo "keyring prompts: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
