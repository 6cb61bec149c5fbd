#!/bin/sh
# --help and --version as a program's only argument, for every program: the
# usage (its first line "NAME - ...") or the version ("NAME (Kestrova) V") on
# standard output, exit code 0, and nothing else done: no line in RA.LOG, no
# file made in the BBS, work or current directory, no screen dump, nothing on
# standard error. Beside another parameter the word is an ordinary one again.
#
#   tests/help_version_test.sh BUILD_DIR VERSION   (CTest passes both)
set -u
build=$(cd "${1:?usage: help_version_test.sh BUILD_DIR VERSION}" && pwd)
version=${2:?usage: help_version_test.sh BUILD_DIR VERSION}
tmp=$(mktemp -d /tmp/kvr-help.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "help_version_test: $1" >&2
  failures=$((failures + 1))
}

# Runs the program with the words in a fresh BBS directory holding only an
# empty RA.LOG, as a door would run; leaves the outcome in $tmp/run.
run() {
  program=$1
  shift
  rm -rf "$tmp/run"
  mkdir -p "$tmp/run/ra" "$tmp/run/cwd"
  : >"$tmp/run/ra/RA.LOG"
  (cd "$tmp/run/cwd" && RA="$tmp/run/ra" KVR_WORK="$tmp/run/work" KVR_SCREEN_DUMP="$tmp/run/screen.txt" \
    KVR_CONSOLE=none KVR_COM1=stdio DSZLOG="$tmp/run/ra/DSZ.LOG" \
    timeout 60 "$build/bin/$program" "$@" </dev/null >"$tmp/run/out" 2>"$tmp/run/err")
  status=$?
}

# The words answered: first line, exit code 0, and no trace of a run.
for program in kvr kvr_down kvr_up kvr_stp kvr_cmd dsz kvr_telnetd kvr_door kvr_board; do
  for word in --help --version; do
    run "$program" "$word"
    what="$program $word"
    line=$(head -n 1 "$tmp/run/out")
    [ "$status" = 0 ] || fail "$what: exit code $status"
    case "$word" in
      --help)
        case "$line" in "$program - "?*) ;; *) fail "$what: the usage does not start with '$program - ': $line" ;; esac
        grep -q "^Usage: $program" "$tmp/run/out" || fail "$what: no usage line" ;;
      --version)
        [ "$(cat "$tmp/run/out")" = "$program (Kestrova) $version" ] || fail "$what: the version line is '$line'" ;;
    esac
    [ -s "$tmp/run/err" ] && fail "$what: wrote to standard error: $(head -n 1 "$tmp/run/err")"
    [ -s "$tmp/run/ra/RA.LOG" ] && fail "$what: wrote to RA.LOG: $(head -n 1 "$tmp/run/ra/RA.LOG")"
    [ "$(ls -A "$tmp/run/ra")" = RA.LOG ] || fail "$what: made files in RA: $(ls -A "$tmp/run/ra" | tr '\n' ' ')"
    [ -z "$(ls -A "$tmp/run/cwd")" ] || fail "$what: made files in its directory: $(ls -A "$tmp/run/cwd" | tr '\n' ' ')"
    [ -e "$tmp/run/work" ] && fail "$what: made its work directory"
    [ -e "$tmp/run/screen.txt" ] && fail "$what: wrote a screen dump"
  done
done

# Not alone: the lister runs as a door (and, with no KVR.CFG beside it, logs
# that); the listener takes --version for an unknown option.
run kvr --help L
grep -q "Configurationfile not found" "$tmp/run/ra/RA.LOG" || fail "kvr --help L did not run as a door"
grep -q "^kvr - " "$tmp/run/out" && fail "kvr --help L showed the usage"
run kvr_telnetd --version --port
[ "$status" = 2 ] || fail "kvr_telnetd --version --port: exit code $status, not the usage error 2"

[ "$failures" = 0 ] || exit 1
echo "help_version_test: every program answers --help and --version and does nothing else"
