#!/bin/sh
# The installed tree as a sysop gets it: `cmake --install` of the build for
# the prefix /usr, staged under a temporary DESTDIR (so that a program
# directory configured as an absolute path stays inside it too). Checked:
# every program in one program directory, stripped (no symbol table, no
# debug information); relative links in bin/ that lead into it for exactly
# the programs a person starts, none for the doors (the BBS starts them from
# the program directory) or their helpers; the man pages as man shows them;
# the guide; and a door started through a symbolic link reading KVR.CFG from
# the program directory (the doors look beside their real executable).
#
#   tests/install_test.sh BUILD_DIR     (CTest passes its build directory)
set -u
build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
tmp=$(mktemp -d /tmp/kvr-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
stage="$tmp/stage"
prefix="$stage/usr"
programs="kvr kvr_down kvr_up kvr_stp kvr_cmd dsz kvr_view kvr_telnetd kvr_door kvr_board"
linked="kvr_stp kvr_telnetd kvr_door kvr_board"

fail() {
  echo "install_test: $1" >&2
  exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
# The program directory: lib/kestrova unless the build was configured with
# another KVR_PROGRAM_DIR (`make install PROGDIR=...`).
setting=$(sed -n 's/^KVR_PROGRAM_DIR:STRING=//p' "$build/CMakeCache.txt")
case "${setting:-lib/kestrova}" in
  /*) progdir="$stage$setting" ;;
  *) progdir="$prefix/${setting:-lib/kestrova}" ;;
esac
progdir=${progdir%/}

for program in $programs; do
  real="$progdir/$program"
  [ -f "$real" ] && [ -x "$real" ] && [ ! -L "$real" ] || fail "$real is not an installed program"
  sections=$(readelf --section-headers --wide "$real") || fail "readelf cannot read $real"
  printf '%s\n' "$sections" | grep -q '\.debug_info\|\.symtab' && fail "$real is not stripped"
  link="$prefix/bin/$program"
  case " $linked " in
    *" $program "*)
      [ "$progdir" = "$prefix/bin" ] && link="$real"   # programs in bin/ itself: no links
      [ -L "$link" ] || [ "$link" = "$real" ] || fail "$link is not a symbolic link"
      case "$(readlink "$link" || echo .)" in /*) fail "$link is an absolute link: the prefix could not move" ;; esac
      [ "$(readlink -f "$link")" = "$(readlink -f "$real")" ] || fail "$link does not lead to $real"
      "$link" --version | grep -q "^$program (Kestrova) " || fail "$link --version does not run $program" ;;
    *)
      [ "$progdir" = "$prefix/bin" ] || { [ ! -e "$link" ] && [ ! -L "$link" ]; } ||
        fail "$link is installed: $program is started from the program directory only" ;;
  esac
  page="$prefix/share/man/man1/$program.1"
  [ -f "$page" ] || fail "no man page $page"
  # man renders the page from the installed tree, without a troff warning.
  text=$(MANPATH="$prefix/share/man" MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -P cat "$program" 2>"$tmp/warnings") ||
    fail "man $program failed"
  [ -s "$tmp/warnings" ] && { cat "$tmp/warnings" >&2; fail "man $program warns"; }
  printf '%s\n' "$text" | grep -q "^NAME" || fail "man $program shows no NAME section"
  printf '%s\n' "$text" | grep -q "^ *$program  *- " || fail "man $program does not name $program"
done
[ -f "$prefix/share/doc/kestrova/SYSOP.md" ] || fail "the sysop's guide is not installed"

# A door started through a symbolic link (as a BBS's door directory may hold)
# reads the KVR.CFG of the program directory: without one it names that path
# and logs the missing file.
mkdir "$tmp/ra" "$tmp/doors"
: >"$tmp/ra/RA.LOG"
ln -s "$progdir/kvr" "$tmp/doors/kvr"
(cd "$tmp" && KVR_CONSOLE=none KVR_COM1=stdio KVR_SCREEN_DUMP="$tmp/screen.txt" RA="$tmp/ra" KVR_WORK="$tmp/work" \
  timeout 60 "$tmp/doors/kvr" ! MNU </dev/null >/dev/null 2>&1)
grep -qF "$progdir/KVR.CFG" "$tmp/screen.txt" || fail "kvr did not look for KVR.CFG in the program directory"
grep -q "Configurationfile not found" "$tmp/ra/RA.LOG" || fail "kvr did not log the missing KVR.CFG"
echo "install_test: the installed tree is complete"
