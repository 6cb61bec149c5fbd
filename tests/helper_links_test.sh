#!/bin/sh
# The helper programs the doors run, kvr_cmd and dsz, stand on the platform
# layer alone: no door runtime, no transfer machinery, no program's library.
# Reads the libraries each one links (link_closure/<program>.txt, written
# when the build is configured).
#
#   tests/helper_links_test.sh BUILD_DIR
set -u
build=${1:?usage: helper_links_test.sh BUILD_DIR}
failures=0
for helper in kvr_cmd dsz; do
  closure="$build/link_closure/$helper.txt"
  if [ ! -s "$closure" ]; then
    echo "helper_links: $closure is missing" >&2
    failures=$((failures + 1))
    continue
  fi
  for library in $(grep -E '^kvr_(door|transfer|lister|download|upload|setup|board_data|harness)$' "$closure"); do
    echo "helper_links: $helper links $library, above the platform layer" >&2
    failures=$((failures + 1))
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "helper_links: kvr_cmd and dsz link the platform layer only"
