#!/bin/sh
# The demo as a newcomer meets it: demo/run-demo on the built tree in a
# detached tmux session of 80x25, driven by keys: the main menu, the first
# group's first area listed, its first file viewed, back to the menu and out
# through "Back to bbs". Then demo/run-telnet as a caller meets it: Debian's
# telnet client, as the README starts it, in a UTF-8 pane shows the main menu
# in its frame.
# Each step waits, bounded, until the pane shows its text.
#
#   tests/demo_tmux_test.sh BUILD_DIR     (CTest passes its build directory)
#
# The board, the tmux server and its socket live in a private temporary
# directory, so a `make demo` running at the same time is left alone.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: demo_tmux_test.sh BUILD_DIR}" && pwd)
wait_seconds=${DEMO_TMUX_WAIT:-60}

command -v tmux >/dev/null || { echo "demo_tmux_test: tmux is not installed (scripts/install-deps)" >&2; exit 1; }
command -v telnet >/dev/null || { echo "demo_tmux_test: telnet is not installed (scripts/install-deps)" >&2; exit 1; }
[ -x "$build/bin/kvr" ] && [ -x "$build/bin/kvr_view" ] && [ -x "$build/bin/kvr_demo_board" ] ||
  { echo "demo_tmux_test: build kvr, kvr_view and kvr_demo_board in $build first" >&2; exit 1; }

tmp=$(mktemp -d /tmp/kvr-tmux.XXXXXX)
socket="$tmp/tmux.sock"
pane="$tmp/pane.txt"
# A build directory of our own whose bin/ is the real one: run-demo makes its
# board beside it (and, for a long path, under TMPDIR, which is ours too).
mkdir "$tmp/b" && ln -s "$build/bin" "$tmp/b/bin"
# No user configuration; no status line, so the pane is the whole 80x25; a
# pane whose program ended stays, for the last capture.
printf 'set -g status off\nset -g remain-on-exit on\n' >"$tmp/tmux.conf"

t() { tmux -S "$socket" "$@"; }
# Killing the server hangs the door up; it may still be writing its last
# files for a moment, so the removal is tried again for a few seconds.
cleanup() {
  t kill-server 2>/dev/null
  tries=50
  until rm -rf "$tmp" 2>/dev/null || [ "$tries" -eq 0 ]; do
    tries=$((tries - 1))
    sleep 0.1
  done
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# The session whose pane the steps look at.
session=demo

fail() {
  echo "demo_tmux_test: $1" >&2
  echo "--- the pane:" >&2
  t capture-pane -p -t "$session" >&2 2>/dev/null
  exit 1
}

capture() { t capture-pane -p -t "$session" >"$pane" 2>/dev/null; }

# True when the pane holds every one of the texts: anywhere ("text"), or
# each as a menu item on its own row inside the frame of KVRMAIN.ANS, drawn
# from column 10 ("framed"); the first one missing goes to $missing.
pane_holds() {
  mode=$1
  shift
  for text in "$@"; do
    case $mode in
      text) grep -qF -- "$text" "$pane" ;;
      framed) grep -q "^       ║  $text  *║" "$pane" ;;
    esac || { missing=$text; return 1; }
  done
}

# Captures the pane until pane_holds "$@" is true; false after the limit.
poll_pane() {
  tries=$((wait_seconds * 10))
  while [ "$tries" -gt 0 ]; do
    capture
    pane_holds "$@" && return 0
    tries=$((tries - 1))
    sleep 0.1
  done
  return 1
}

# Waits until the pane shows every one of the texts; fails after the limit.
wait_for() {
  what=$1
  shift
  poll_pane text "$@" || fail "no $what within $wait_seconds s (missing: $missing)"
}

# Waits until every menu item stands in the menu's frame, as the screen may
# still be drawing when the texts first show; $1 is said after the failure.
wait_framed() {
  where=$1
  shift
  poll_pane framed "$@" || fail "the menu item '$missing' is not in the menu's frame$where"
}

# Waits until the demo has ended; its exit status goes to $status. The pane's
# command writes it to a file: tmux now and then leaves its child unreaped
# for a long while, so its own record of the status is not waited for.
wait_for_end() {
  tries=$((wait_seconds * 10))
  while [ "$tries" -gt 0 ]; do
    if [ -s "$tmp/status" ]; then
      status=$(cat "$tmp/status")
      return 0
    fi
    tries=$((tries - 1))
    sleep 0.1
  done
  fail "the demo did not end within $wait_seconds s"
}

keys() { t send-keys -t demo "$@"; }

t -f "$tmp/tmux.conf" new-session -d -s demo -x 80 -y 25 -c "$source_dir" \
  "TMPDIR='$tmp' sh demo/run-demo '$tmp/b'; echo \$? >'$tmp/status.new'; mv '$tmp/status.new' '$tmp/status'" ||
  fail "tmux did not start"
[ "$(t display-message -p -t demo '#{pane_width}x#{pane_height}')" = 80x25 ] || fail "the pane is not 80x25"

# The main menu: its five items inside the frame of KVRMAIN.ANS.
wait_for "main menu" "Main menu" "List files" "Keyword search" "Download" "Upload" "Back to bbs"
wait_framed "" "List files" "Keyword search" "Download" "Upload" "Back to bbs"
[ "$(grep -n "║  List files\|║  Back to bbs" "$pane" | cut -d: -f1 | tr '\n' ' ')" = "5 9 " ] ||
  fail "the menu is not on rows 5 to 9"

# List files: the file groups, then the first group's areas, then the first
# area's listing page with the files of Sysop's Picks and the page prompt.
keys Enter
wait_for "file group window" "File groups, then an area" "Utilities & Communications" "Games & Doors"
keys Enter
wait_for "file area window" "Sysop's Picks" "Archivers & Packers" "New Uploads"
keys Enter
wait_for "listing page" "Sysop's Picks" "KESTROVA.ZIP" "RULES.TXT" "NEWUSER.TXT" \
  "Read this first: keys, tags and downloads." "[G]o ahead [T]ag [V]iew [Q]uit"
grep -q "^RULES.TXT  *[0-9][0-9]*  *.*\[045\] House rules of the Kestrova board" "$pane" ||
  fail "the listing line of RULES.TXT lacks its size or its counter"
grep -q "^                        Holds a quick reference card\.$" "$pane" ||
  fail "the continuation line of KESTROVA.ZIP is not indented under its description"

# View the first file: the demo's viewer kvr_view lists the archive on the
# sysop's console (a local run hands it no caller's line), then Enter brings
# the listing page back.
keys v
wait_for "view prompt" "to view.."
keys 1 Enter
wait_for "member list" "KESTROVA.ZIP: ZIP archive, 2 files" "FILE_ID.DIZ" "KESTROVA.TXT" "-- End --  Enter: back"
keys Enter
wait_for "listing page after the viewer" "KESTROVA.ZIP" "RULES.TXT" "[G]o ahead [T]ag [V]iew [Q]uit"

# Quit the listing, back to the menu, down to "Back to bbs" and out.
keys q
wait_for "main menu after the listing" "Main menu" "Back to bbs"
keys 2 2 2 2 Enter
wait_for_end
[ "$status" = 0 ] || fail "the demo ended with exit status $status"
capture
grep -qF "The local screen at the end is in" "$pane" || fail "run-demo did not finish after the door"

# The telnet node on a port the kernel picks, and a caller in a UTF-8 pane:
# the frame of KVRMAIN.ANS arrives as box-drawing characters.
t new-session -d -s node -x 80 -y 25 -c "$source_dir" \
  "TMPDIR='$tmp' sh demo/run-telnet '$tmp/b' 0 >'$tmp/node.log' 2>&1" || fail "tmux did not start the node"
tries=$((wait_seconds * 10))
until port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$tmp/node.log" 2>/dev/null) && [ -n "$port" ]; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || { cat "$tmp/node.log" >&2; fail "the telnet node did not start listening"; }
  sleep 0.1
done
session=caller
t new-session -d -s caller -x 80 -y 25 "telnet -8 -E 127.0.0.1 $port" || fail "tmux did not start telnet"
wait_for "main menu over telnet" "Main menu" "List files" "Back to bbs"
wait_framed " over telnet" "List files" "Keyword search" "Download" "Upload" "Back to bbs"
echo "demo_tmux_test: main menu, listing page, viewer and exit as expected; the telnet node's menu in its frame"
