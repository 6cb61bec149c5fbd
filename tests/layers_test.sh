#!/bin/sh
# The tree's layers, checked on every #include of the product code:
#   platform < board < door < transfer < the program folders and tools.
# Each folder uses only those below it; the four program folders never use
# each other; tools never use a program folder. Outside platform/ no file
# includes a POSIX system header, nor touches files through std::filesystem
# or C stdio: system calls live in platform/ alone. tests/, bench/, fuzz/ and
# demo/ sit above everything and are not checked.
#
#   tests/layers_test.sh SOURCE_DIR
set -u
root=$(cd "${1:?usage: layers_test.sh SOURCE_DIR}" && pwd)
cd "$root" || exit 2

# The folders each folder may include from (its own included).
allowed() {
  case "$1" in
    platform) echo "platform" ;;
    board) echo "board platform" ;;
    door) echo "door board platform" ;;
    transfer) echo "transfer door board platform" ;;
    lister | download | upload | setup) echo "$1 transfer door board platform" ;;
    tools) echo "tools transfer door board platform" ;;
  esac
}

# Files whose system calls are still to be moved into platform/: their
# arrows are checked like any other file's, their system headers and file
# access not yet. Each one leaves this list when its calls have moved.
system_call_exceptions="
"

failures=0
for layer in platform board door transfer lister download upload setup tools; do
  [ -d "$layer" ] || continue
  ok=$(allowed "$layer")
  for file in $(find "$layer" -name '*.cc' -o -name '*.h' | sort); do
    case "$file" in *_test.cc | *_test_support.h) test_file=1 ;; *) test_file=0 ;; esac
    for used in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*/\1/p' "$file" | sort -u); do
      # Unit tests may use the shared test harness.
      [ "$test_file" = 1 ] && [ "$used" = tests ] && continue
      case " $ok " in
        *" $used "*) ;;
        *) echo "layers: $file includes from $used/, which $layer/ may not use" >&2
           failures=$((failures + 1)) ;;
      esac
    done
    [ "$layer" = platform ] && continue
    [ "$test_file" = 1 ] && continue
    case " $(echo $system_call_exceptions) " in *" $file "*) continue ;; esac
    bad=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[^>]*|dirent\.h|signal\.h|csignal|poll\.h|termios\.h|netinet/[^>]*|arpa/[^>]*|pty\.h|spawn\.h|filesystem|fstream)>' "$file")
    if [ -n "$bad" ]; then
      echo "$bad" | sed "s|^|layers: $file:|; s|\$| (system services belong in platform/)|" >&2
      failures=$((failures + $(echo "$bad" | wc -l)))
    fi
    bad=$(grep -nE 'std::filesystem|\bfopen\(|\bFILE\s*\*|std::[io]?fstream' "$file")
    if [ -n "$bad" ]; then
      echo "$bad" | sed "s|^|layers: $file:|; s|\$| (file access belongs in platform/)|" >&2
      failures=$((failures + $(echo "$bad" | wc -l)))
    fi
  done
done
if [ "$failures" -gt 0 ]; then
  echo "layers: $failures arrow(s) or system call(s) out of place" >&2
  exit 1
fi
echo "layers: every include points down"
