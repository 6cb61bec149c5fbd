#!/bin/sh
# What the make commands install on a fresh machine: the install-deps line
# each one runs (from `make -n`, so nothing is built), run as a dry run with
# every package counted as missing, names what the command needs and none
# of the test or fuzz tools it does not. Then the build that `make demo` and
# `make install` configure (tests off) configures without GoogleTest and
# libvterm: neither is found.
#
#   tests/install_deps_test.sh SOURCE_DIR     (CTest passes it)
set -u
source_dir=$(cd "${1:?usage: install_deps_test.sh SOURCE_DIR}" && pwd)
tmp=$(mktemp -d /tmp/kvr-deps.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "install_deps_test: $1" >&2
  failures=$((failures + 1))
}

# target|packages it must name|words no package it names may hold
check() {
  target=${1%%|*}
  rest=${1#*|}
  wanted=${rest%%|*}
  unwanted=${rest#*|}
  line=$(make -n -s --no-print-directory -C "$source_dir" "$target" 2>/dev/null | grep "scripts/install-deps" | head -n 1)
  [ -n "$line" ] || { fail "make $target runs no scripts/install-deps"; return; }
  purposes=${line#*scripts/install-deps}
  # shellcheck disable=SC2086 # the purposes are words
  named=$(cd "$source_dir" && KVR_DEPS_ASSUME_MISSING=1 sh scripts/install-deps --dry-run $purposes) ||
    { fail "make $target: install-deps$purposes --dry-run failed"; return; }
  for p in $wanted; do
    printf '%s\n' "$named" | grep -qx -- "$p" || fail "make $target does not install $p (purposes:$purposes)"
  done
  for word in $unwanted; do
    extra=$(printf '%s\n' "$named" | grep -F -- "$word" | tr '\n' ' ')
    [ -z "$extra" ] || fail "make $target installs $extra(purposes:$purposes)"
  done
}

check "demo|cmake g++ pkg-config libzip-dev libarchive-dev libncurses-dev lrzsz arj|clang clamav gtest gmock vterm tmux telnet"
check "install|cmake g++ lrzsz arj|clang clamav gtest gmock vterm tmux telnet"
check "demo-telnet|cmake lrzsz arj telnet|clang clamav gtest gmock vterm tmux"
check "test|cmake lrzsz arj libgtest-dev libgmock-dev libvterm-dev clamav clamav-testfiles tmux telnet zip unzip|clang"
check "fuzz|cmake clang-14 libclang-rt-14-dev|clamav gtest tmux"

# The programs' build with the tests off, where neither GoogleTest nor
# libvterm can be found: pkg-config sees every library of the machine but
# vterm, and find_package(GTest) is turned off.
mkdir "$tmp/pc"
for dir in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] && [ "${pc##*/}" != vterm.pc ] && ln -sf "$pc" "$tmp/pc/"
  done
done
PKG_CONFIG_LIBDIR="$tmp/pc" cmake -S "$source_dir" -B "$tmp/build" -DKVR_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log" >&2; fail "the build without tests does not configure without GoogleTest and libvterm"; }
grep -q "^add_test\|gtest_discover" "$tmp/build/CTestTestfile.cmake" 2>/dev/null &&
  fail "the build without tests still registers tests"

[ "$failures" = 0 ] || exit 1
echo "install_deps_test: each make command installs what it needs and no test or fuzz tool it does not"
